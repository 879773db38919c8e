// The pseudo-terminal pair and its link in the port directory.
#pragma once

#include <string>

namespace vport {

class Pty {
public:
    // Opens the pair, puts both sides in raw mode and links the device side as com<port> in
    // directory. Throws std::runtime_error with a message for the user.
    Pty(const std::string& directory, int port);
    ~Pty();  // removes the link, closes both sides
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    const std::string& link_path() const { return link_path_; }

    // Bytes written to the line that the reader has not read yet.
    int unread() const;
    // Closes the master (and our own hold on the device side): the reader sees a hang-up.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;  // held so the line stays up between the reader's opens
    std::string slave_path_;
    std::string link_path_;
};

// The program's port directory, the same rule every tool uses; throws when there is none.
std::string default_port_directory();

}  // namespace vport
