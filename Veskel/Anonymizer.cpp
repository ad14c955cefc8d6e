#include "Veskel/Anonymizer.h"
