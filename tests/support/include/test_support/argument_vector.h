// An argv as main() is given it, made of words: for the functions that take options out of it
// and lower argc to match.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> words) : words_(std::move(words))
    {
        for (std::string& word : words_)
            pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        argc = static_cast<int>(words_.size());
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    char** argv() { return pointers_.data(); }
    // What argv[0..argc) holds now.
    std::vector<std::string> left() const { return {pointers_.begin(), pointers_.begin() + argc}; }
    // argv[argc] is the null pointer that ends an argv.
    bool ends_at_argc() const { return pointers_[static_cast<std::size_t>(argc)] == nullptr; }

    int argc;

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

}  // namespace test_support
