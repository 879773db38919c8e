/*
 * Keeps the registry of fakes by port number and the state each one shares with its open port. The
 * registry and each state have separate mutexes, and no function here holds both. Whoever changes
 * the input queue or the hang-up flag calls update_readiness afterwards, under the state's mutex,
 * so that the descriptor follows.
 */
#include "fake_state.h"

#include <map>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tellvane::win32::testing {

namespace {

DCB default_state()
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

std::mutex g_registry_mutex;

std::map<int, std::shared_ptr<FakeState>>& registry()
{
    // Never deleted, so a fake with static lifetime can still unregister while the program exits.
    static auto* instance = new std::map<int, std::shared_ptr<FakeState>>;
    return *instance;
}

}  // namespace

FakeState::FakeState() : ready_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), state(default_state())
{
    if (ready_fd < 0)
        throw std::runtime_error("FakeDevice: eventfd failed");
}

FakeState::~FakeState()
{
    ::close(ready_fd);
}

void FakeState::update_readiness()
{
    bool want = !input.empty() || hung_up;
    // Acting only on a change keeps the eventfd's counter at 0 or 1. Two injections in a row write
    // once, so the single read after the queue empties brings it back to 0.
    if (want == ready)
        return;
    std::uint64_t value = 1;
    if (want)
        (void)!::write(ready_fd, &value, sizeof value);
    else
        (void)!::read(ready_fd, &value, sizeof value);
    ready = want;
}

std::optional<DWORD> FakeState::failure(CommOperation operation)
{
    return switches[static_cast<std::size_t>(operation)].next();
}

void FakeState::observe(const CommCall& call)
{
    // Takes the mutex itself, so a caller must not already hold it.
    std::lock_guard lock(mutex);
    calls.push_back(call);
}

bool register_fake(int number, std::shared_ptr<FakeState> state)
{
    std::lock_guard lock(g_registry_mutex);
    // emplace leaves an existing entry untouched and reports false.
    return registry().emplace(number, std::move(state)).second;
}

void unregister_fake(int number)
{
    std::lock_guard lock(g_registry_mutex);
    registry().erase(number);
}

std::shared_ptr<FakeState> find_fake(int number)
{
    std::lock_guard lock(g_registry_mutex);
    auto found = registry().find(number);
    // The caller gets its own reference, which stays valid if the number is unregistered right
    // after.
    return found == registry().end() ? nullptr : found->second;
}

}  // namespace tellvane::win32::testing
