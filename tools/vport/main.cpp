// vport: a virtual serial port. See --help.
#include "feeder.h"
#include "options.h"
#include "pty.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <sys/signalfd.h>

int main(int argc, char** argv)
{
    // A bad argument exits with status 2, any other failure with 1.
    vport::Options options;
    // Declared outside the try blocks because the first one fills it and the second one feeds from
    // it.
    std::unique_ptr<vport::Source> source;
    try {
        options = vport::parse_options(argc, argv);
        if (options.help) {
            std::fputs(vport::usage(), stdout);
            return 0;
        }
        source = vport::make_source(options);
    } catch (const std::invalid_argument& error) {
        // This handler has to stand first: invalid_argument derives from std::exception, so the
        // other one would catch it and exit with 1.
        std::fprintf(stderr, "vport: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vport: %s\n", error.what());
        return 1;
    }
    try {
        // SIGINT and SIGTERM arrive through a descriptor, so the loop ends cleanly and the link goes.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        // Blocking has to come before the wait on signalfd: an unblocked signal would take its
        // default action and end the process with the link left behind.
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
        if (signal_fd < 0)
            throw std::runtime_error("signalfd failed");

        std::string directory = options.directory.empty() ? vport::default_port_directory() : options.directory;
        // Once built, it is destroyed on leaving this block, by return or by exception, and that
        // removes the link.
        vport::Pty pty(directory, options.port);
        std::printf("vport: COM%d is %s -> %s\n", options.port, pty.link_path().c_str(), pty.slave_path().c_str());
        // Stdout into a pipe is fully buffered, so a script waiting for this line might otherwise
        // not see it while feed runs.
        std::fflush(stdout);
        return vport::feed(pty, source.get(), options, signal_fd);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vport: %s\n", error.what());
        return 1;
    }
}
