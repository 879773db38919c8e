// A temporary directory for a test's files, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class ScratchDir {
public:
    // The name shows which suite left a directory behind after a crash: tellvane-<label>-XXXXXX.
    explicit ScratchDir(const std::string& label = "test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Canonical, so that a tool that resolves links reports the same path.
    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the directory, making its folders; returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    std::filesystem::path write_bytes(const std::string& name, const std::vector<unsigned char>& content) const;

private:
    std::filesystem::path path_;
};

std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

}  // namespace test_support
