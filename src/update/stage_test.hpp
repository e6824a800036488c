// For tests (Linux): an update staged in a data folder as the server's
// checker leaves it, and a program folder this account may not change.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "update/release_folder_test.hpp"
#include "update/state.hpp"

namespace tavro::update::testing {

// Stages `binary` as `version` for `platform`: the file, its manifest
// signed by `key`, and ready.json.
inline void StageRelease(const std::string& data_dir, const std::string& version, const std::string& binary,
                         const Signer& key, const std::string& platform) {
  const std::string folder = data_dir + "/updates/" + version;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(binary, folder + "/tavro", std::filesystem::copy_options::overwrite_existing);
  const std::string sha = HashFile(binary).value_or("");
  const std::string manifest = nlohmann::json{{"version", version},
                                              {"files",
                                               {{platform,
                                                 {{"url", "https://127.0.0.1/tavro"},
                                                  {"sha256", sha},
                                                  {"size", std::filesystem::file_size(binary)}}}}}}
                                   .dump();
  WriteAll(folder + "/manifest.json", manifest);
  WriteAll(folder + "/manifest.json.sig", key.Sign(manifest));
  ASSERT_TRUE(WriteReady(data_dir, {version, StagedFile(version), sha}));
}

// A folder this account may not change: read-only for a plain account,
// immutable for the system's administrator (who may change anything
// else). ok() is false where the file system cannot do it.
class Unwritable {
 public:
  explicit Unwritable(const std::string& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    ok_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Unwritable() {
    if (::geteuid() != 0) {
      ::chmod(dir_.c_str(), 0755);
    } else if (fd_ >= 0) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd_);
    }
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace tavro::update::testing
