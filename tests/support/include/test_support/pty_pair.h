// A pseudo-terminal pair for tests: the test holds the master side and plays the remote end of
// the serial line; the slave path is what the code under test opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pseudo-terminal can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master_fd() const { return master_; }

    // Writes every byte to the line (fails the process loudly if the master will not take them).
    void send(const std::vector<std::uint8_t>& bytes);
    void send(const std::string& text);

    // Reads what the code under test wrote, until `count` bytes have come or `limit` has passed.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds limit);

    // Closes the master: the slave side sees a hang-up and unread bytes are discarded.
    void hang_up();

private:
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace test_support
