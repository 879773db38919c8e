/*
 * Creates a uniquely named directory under the system's temporary path, fills it with files and
 * deletes the whole tree on destruction. Text takes the same binary route as bytes, so line
 * endings and embedded zeros reach the disk unchanged. Failures to create, write or read throw,
 * while those during removal are dropped.
 */
#include "scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tellvane-rc-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so path_ must be taken after the call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error_code, remove_all reports filesystem errors without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& content) const
{
    return writeBytes(name, std::vector<unsigned char>(content.begin(), content.end()));
}

std::filesystem::path ScratchDir::writeBytes(const std::string& name, const std::vector<unsigned char>& content) const
{
    const auto file = path_ / name;
    // Lets name hold subdirectories, such as res/app.ico.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::vector<unsigned char> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
