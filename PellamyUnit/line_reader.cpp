#include "PellamyUnit/line_reader.h"
