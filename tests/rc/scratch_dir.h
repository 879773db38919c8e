// A temporary directory for scripts, headers and icons, removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Owns the directory from construction to destruction, so the paths that write and writeBytes
// return are of use only while the object lives.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    // A copy would remove the same tree while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    std::filesystem::path writeBytes(const std::string& name, const std::vector<unsigned char>& content) const;

private:
    std::filesystem::path path_;
};

std::vector<unsigned char> readBytes(const std::filesystem::path& path);
