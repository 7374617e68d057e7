// Output files that appear only when complete. A movie or palette is written
// under a temporary name in the folder of its final name and renamed over it
// once complete, so that a failed run leaves an older file of that name as it
// was, and conversions writing the same name at once each leave a whole file.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "console/console_text.h"
#include "driver/run_error.h"

// Raised when an output file cannot be created or written. Mostly found
// while a line of progress text is open, so the console line starts anew.
class TOutputError : public TRunError {
 public:
  TOutputError(const std::string& file_name, const std::string& reason)
      : TRunError("Cannot write " + quoted_name(file_name) + ": " + reason, "\nError: ") {}
};

class TReplacementFile {
 public:
  TReplacementFile() = default;
  // A file neither committed nor discarded is discarded.
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Opens final_name for writing. A regular file, or a name not yet taken, is
  // written under a temporary name beside it (through a symbolic link, beside
  // the file it points to); anything else (a device such as /dev/null) is
  // written directly. Throws TOutputError when the file cannot be created.
  void open(const std::string& final_name);
  std::FILE* stream() const { return file_; }
  bool is_open() const { return file_ != nullptr; }
  // True when the output is, or will become, a regular file.
  bool is_regular() const { return regular_; }
  const std::string& name() const { return final_name_; }

  // Flushes the file to the disk and closes it, but leaves it under its
  // temporary name (still removed by discard() and by a second break), so
  // that several files can be made complete first and then put in place
  // together. Throws TOutputError when the last writes fail (the temporary
  // file is removed then).
  void finish_writing();
  // Finishes writing (when not done yet) and puts the file in place under its
  // final name. Throws TOutputError when the last writes or the rename fail
  // (the temporary file is removed then).
  void commit();
  // Closes and removes the temporary file; the final name is left untouched.
  void discard() noexcept;

 private:
  std::FILE* file_ = nullptr;
  std::string final_name_;
  std::string target_path_;     // where the file goes: the final name, or the file a link points to
  std::string temporary_path_;  // empty when written directly
  int registry_slot_ = -1;
  bool regular_ = false;
};

// Removes every temporary file still open. Only async-signal-safe calls: the
// break handler runs it before ending the program at once.
void remove_unfinished_files_now() noexcept;

// A file-size limit (ulimit -f) makes a write fail with "File too large", as
// a full disk makes it fail, where the system would otherwise end the program
// at once (SIGXFSZ) and leave its temporary files behind. Called at start-up.
void treat_file_size_limit_as_write_failure();

// Writes bytes to file_name through file and finishes writing: the file is
// complete under its temporary name until file.commit(). Throws TOutputError
// on failure.
inline void write_pending_file(TReplacementFile& file, const std::string& file_name, const std::string& bytes) {
  file.open(file_name);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
    throw TOutputError(file_name, std::strerror(errno));
  file.finish_writing();
}

// Writes bytes to file_name through a TReplacementFile; throws TOutputError
// on failure.
inline void write_whole_file(const std::string& file_name, const std::string& bytes) {
  TReplacementFile file;
  write_pending_file(file, file_name, bytes);
  file.commit();
}
