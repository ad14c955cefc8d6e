// The exception classes of the Pellamy tools and printf-style formatting of their messages.
#pragma once

#include <exception>
#include <string>

namespace pellamy {

// Base of every failure a program reports as its error line. Carries the message shown to the
// user; ClassName() is what Tolvane's error line puts in front of it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define PELLAMY_EXCEPTION_CLASS(Name)                        \
  class Name : public Exception {                            \
   public:                                                   \
    using Exception::Exception;                              \
    const char* ClassName() const override { return #Name; } \
  }

PELLAMY_EXCEPTION_CLASS(EConvertError);   // a text that is no valid number
PELLAMY_EXCEPTION_CLASS(EInOutError);     // the console cannot be written or read
PELLAMY_EXCEPTION_CLASS(EFOpenError);     // a file cannot be opened for reading
PELLAMY_EXCEPTION_CLASS(EFCreateError);   // a file cannot be created
PELLAMY_EXCEPTION_CLASS(EWriteError);     // a file write failed
PELLAMY_EXCEPTION_CLASS(EReadError);      // a file's data cannot be read (damaged compressed data)
PELLAMY_EXCEPTION_CLASS(EEncodingError);  // input that is not valid UTF-8
PELLAMY_EXCEPTION_CLASS(EOutOfMemory);    // a request for memory that could not be met

#undef PELLAMY_EXCEPTION_CLASS

// The run-time messages, as the users of these tools know them.
inline constexpr const char* kOpenFailedMessage = "Datei %s kann nicht geöffnet werden. %s";
inline constexpr const char* kCreateFailedMessage = "Datei \"%s\" kann nicht erstellt werden. %s";
// Compressed input: the file's absolute path, then what is wrong ("gzip data is truncated"), or
// the format this build cannot read ("zstd").
inline constexpr const char* kDamagedMessage = "Compressed file %s is damaged: %s.";
inline constexpr const char* kCannotDecompressMessage =
    "Compressed file %s uses %s, which this build cannot read.";
inline constexpr const char* kWriteFailedMessage = "Stream-Schreibfehler";
inline constexpr const char* kInvalidUtf8Message =
    "Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden";
inline constexpr const char* kNotAnIntegerMessage = "'%s' ist kein gültiger Integerwert";
inline constexpr const char* kOutOfMemoryMessage = "Zu wenig Arbeitsspeicher";

// printf-style formatting into a std::string ("%s" takes a const char*).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pellamy
