/*
 * Makes a uniquely named directory under the system's temporary path, writes test files into it
 * and deletes the whole tree on destruction; read_bytes loads a file from anywhere.
 */
#include "test_support/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

ScratchDir::ScratchDir(const std::string& label)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("tellvane-" + label + "-XXXXXX")).string();
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = std::filesystem::canonical(pattern);
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code does not throw for a file system error, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& content) const
{
    return write_bytes(name, std::vector<unsigned char>(content.begin(), content.end()));
}

std::filesystem::path ScratchDir::write_bytes(const std::string& name, const std::vector<unsigned char>& content) const
{
    const auto file = path_ / name;
    // For a name such as "a/b.txt" this makes the folder a first; a stream does not create
    // folders.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take every byte, where formatted input would skip white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
