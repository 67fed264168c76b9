// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// A path as std::filesystem takes it on this platform ("\\" becomes "/"
// outside Windows).
std::string nativePath(std::string path);

// Writes a file, creating its folders.
void writeTestFile(const std::string& path, std::string_view content);
// The file's content, or nullopt when it cannot be read.
std::optional<std::string> readTestFile(const std::string& path);

// Marks a file read-only (the read-only attribute on Windows, mode 0444
// elsewhere).
void makeReadOnly(const std::string& path);
// Whether something exists at the path (a link counts, even a broken one).
bool testPathExists(const std::string& path);

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kestrune::testing
