#include "PellamyUnit/unix_writer.h"

#include <algorithm>
#include <cstring>

#include "PellamyUnit/errors.h"

namespace pellamy {

namespace {

constexpr char kPreamble[] = "\xEF\xBB\xBF";

platform::File CreateFile(const std::string& fileName) {
  platform::File file;
  if (const int error = file.CreateExclusive(fileName); error != 0) {
    throw EFCreateError(Format(kCreateFailedMessage, platform::AbsolutePath(fileName).c_str(),
                               platform::ErrorText(error).c_str()));
  }
  return file;
}

}  // namespace

TUnixStreamWriter::TUnixStreamWriter(platform::File& stream)
    : TUnixStreamWriter(stream, TEncoding::UTF8, kDefaultBufferSize) {}

TUnixStreamWriter::TUnixStreamWriter(platform::File& stream, TEncoding, size_t bufferSize)
    : file_(&stream),
      buffer_(new char[std::max(bufferSize, kMinimumBufferSize)]),
      capacity_(std::max(bufferSize, kMinimumBufferSize)) {}

TUnixStreamWriter::TUnixStreamWriter(const std::string& fileName)
    : ownFile_(CreateFile(fileName)),
      file_(&ownFile_),
      buffer_(new char[kDefaultBufferSize]),
      capacity_(kDefaultBufferSize) {}

TUnixStreamWriter::TUnixStreamWriter(const std::string& fileName, TEncoding encoding,
                                     size_t bufferSize)
    : ownFile_(CreateFile(fileName)),
      file_(&ownFile_),
      buffer_(new char[std::max(bufferSize, kMinimumBufferSize)]),
      capacity_(std::max(bufferSize, kMinimumBufferSize)) {
  // A new file starts at position 0, so the encoding's preamble comes first.
  if (encoding == TEncoding::UTF8) Append(kPreamble, 3);
}

TUnixStreamWriter::~TUnixStreamWriter() {
  try {
    Flush();
  } catch (const Exception&) {
    // Reported by the write that failed, or lost with the failing run; never thrown here.
  }
}

void TUnixStreamWriter::WriteLine(std::string_view text) {
  if (text.size() + 1 <= capacity_ - used_) {
    if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buffer_[used_++] = '\n';
    return;
  }
  Append(text.data(), text.size());
  Append("\n", 1);
}

void TUnixStreamWriter::WriteLine(std::string_view first, std::string_view second) {
  const size_t size = first.size() + second.size() + 1;
  if (size <= capacity_ - used_) {
    char* out = buffer_.get() + used_;
    // Empty views may carry no pointer at all.
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
    out[size - 1] = '\n';
    used_ += size;
    return;
  }
  Append(first.data(), first.size());
  Append(second.data(), second.size());
  Append("\n", 1);
}

void TUnixStreamWriter::Write(std::string_view text) {
  if (text.size() >= kDirectWriteSize) {
    // A large piece goes to the file as it is, after what is buffered: no copy.
    Flush();
    WriteOut(text.data(), text.size());
    return;
  }
  Append(text.data(), text.size());
}

void TUnixStreamWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (used_ == 0 && size >= capacity_) {
      // Larger than the whole buffer: straight to the file.
      WriteOut(data, size);
      return;
    }
    const size_t part = std::min(size, capacity_ - used_);
    std::memcpy(buffer_.get() + used_, data, part);
    used_ += part;
    data += part;
    size -= part;
    if (used_ == capacity_) Flush();
  }
}

void TUnixStreamWriter::WriteOut(const char* data, size_t size) {
  if (failed_) throw EWriteError(kWriteFailedMessage);
  if (file_->WriteAll(data, size) != 0) {
    // What reached the file stays; nothing more is tried after a refused write.
    failed_ = true;
    throw EWriteError(kWriteFailedMessage);
  }
}

void TUnixStreamWriter::Flush() {
  if (used_ == 0) return;
  const size_t size = used_;
  used_ = 0;
  WriteOut(buffer_.get(), size);
}

void TUnixStreamWriter::Close() {
  Flush();
  if (file_ == &ownFile_ && ownFile_.IsOpen() && ownFile_.Close() != 0) {
    throw EWriteError(kWriteFailedMessage);
  }
}

void CloseAndFree(std::unique_ptr<TUnixStreamWriter>& writer) {
  if (!writer) return;
  writer->Flush();
  writer->Close();
  writer.reset();
}

}  // namespace pellamy
