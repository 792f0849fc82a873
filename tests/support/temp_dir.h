#pragma once
// Temporary directories of the tests: a private directory that is removed
// with everything in it when the object goes, and a scope during which a
// directory is the working directory. Header only, so tests of every layer
// (and the fuzz targets) can use it without linking anything.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
  public:
    /// Creates <system temporary directory>/<prefix>XXXXXX; throws
    /// std::runtime_error when that fails.
    explicit TempDir(const std::string& prefix = "veltor_test_") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory from " + tmpl);
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// Path of a file in the directory (not created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// Writes a file of the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

  private:
    std::string path_;
};

/// Makes dir the working directory until the scope ends.
class ScopedWorkingDir {
  public:
    explicit ScopedWorkingDir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  private:
    std::filesystem::path old_;
};

}  // namespace testsupport
