// The fake serial device: an in-process back end registered under a port name, with failure
// switches and a record of every call. Its readiness descriptor is an eventfd that is readable
// exactly while input is queued or the line has hung up, like a terminal's.
#include "internal.h"

#include <deque>
#include <map>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tellvane::win32::testing {

namespace {
// A FakeDevice and the FakeBackend that an open hands out share one FakeState: the test side
// queues input, line errors and a hang-up in it, and the driver side takes them out and leaves its
// writes and calls there. Construction enters the state in the registry by port number,
// open_fake_backend looks it up there and destruction removes it, so a fake must exist before its
// port is opened. The state's mutex covers its queues, flags and record; the registry has a mutex
// of its own, and the two are never held together.
constexpr std::size_t kMaxQueued = 1u << 20;
constexpr std::size_t kMaxWritten = 16u << 20;
// Counts on WriteFile being the last enumerator; an operation added after it would index past the
// switches and the name table.
constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::WriteFile) + 1;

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
}  // namespace

struct FakeState {
    // Non-blocking, so that neither the read nor the write in update_readiness can stall a caller
    // holding the mutex.
    FakeState() : ready_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (ready_fd < 0)
            throw std::runtime_error("FakeDevice: eventfd failed");
    }
    ~FakeState() { ::close(ready_fd); }

    // Keeps the eventfd readable exactly while there is something for the monitor to see.
    void update_readiness()
    {
        // Call with the mutex held after any change to input or hung_up. The eventfd is touched
        // only on a change of level: queueing 3 bytes and then 2 more writes it once, and the read
        // that takes the fifth byte resets its counter to 0.
        bool want = !input.empty() || hung_up;
        if (want == ready)
            return;
        std::uint64_t value = 1;
        if (want)
            (void)!::write(ready_fd, &value, sizeof value);
        else
            (void)!::read(ready_fd, &value, sizeof value);
        ready = want;
    }

    // Mutable so that collect can lock a const state. The descriptor is fixed at construction and
    // is read without it; the switches are also used without it.
    mutable std::mutex mutex;
    int ready_fd;
    bool ready = false;
    bool open = false;
    bool hung_up = false;
    DCB state = default_state();
    COMMTIMEOUTS initial_timeouts{};
    std::deque<std::uint8_t> input;
    DWORD line_errors = 0;
    std::vector<std::uint8_t> written;
    std::vector<Call> calls;
    tellvane::win32::FailureSwitch switches[kOperationCount];
};

namespace {

std::mutex g_registry_mutex;
std::map<int, std::shared_ptr<FakeState>>& registry()
{
    // Allocated once and never freed, so a fake destroyed while the process exits still finds a
    // valid map.
    static auto* instance = new std::map<int, std::shared_ptr<FakeState>>;
    return *instance;
}

class FakeBackend final : public tellvane::win32::DeviceBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

    int poll_fd() const override { return state_->ready_fd; }

    bool hung_up(short) override
    {
        std::lock_guard lock(state_->mutex);
        return state_->hung_up;
    }

    DWORD read_state(DCB& dcb) override
    {
        std::lock_guard lock(state_->mutex);
        dcb = state_->state;
        return ERROR_SUCCESS;
    }

    DWORD apply_state(const DCB& dcb) override
    {
        std::lock_guard lock(state_->mutex);
        state_->state = dcb;
        return ERROR_SUCCESS;
    }

    tellvane::win32::IoResult read(std::uint8_t* buffer, std::size_t length) override
    {
        std::lock_guard lock(state_->mutex);
        tellvane::win32::IoResult result;
        if (state_->hung_up) {
            // After a hang-up a zero-length read reports neither bytes nor the hang-up; any longer
            // one reports the hang-up.
            result.hung_up = length > 0;
            return result;
        }
        // Takes what is there and never waits: with 5 bytes queued, a read of 3 returns 3 and
        // leaves the descriptor readable, and the next read of 3 returns 2 and clears it.
        while (result.bytes < length && !state_->input.empty()) {
            buffer[result.bytes++] = state_->input.front();
            state_->input.pop_front();
        }
        state_->update_readiness();
        return result;
    }

    tellvane::win32::IoResult write(const std::uint8_t* buffer, std::size_t length) override
    {
        std::lock_guard lock(state_->mutex);
        tellvane::win32::IoResult result;
        if (state_->hung_up)
            result.hung_up = true;
        else if (state_->written.size() + length > kMaxWritten)
            result.error = ERROR_NOT_ENOUGH_MEMORY;
        else {
            state_->written.insert(state_->written.end(), buffer, buffer + length);
            result.bytes = length;
        }
        return result;
    }

    bool readable_now() override
    {
        std::lock_guard lock(state_->mutex);
        return !state_->input.empty() || state_->hung_up;
    }

    DWORD line_errors(bool) override
    {
        std::lock_guard lock(state_->mutex);
        // Reading takes the bits, so each batch is reported once. The news hint is ignored because
        // asking costs no system call here.
        return std::exchange(state_->line_errors, 0);
    }

    // Writes land in the record at once, so no output is ever waiting; for the same reason
    // clear_queues ignores its output flag.
    DWORD output_queued() override { return 0; }

    DWORD clear_queues(bool input, bool) override
    {
        std::lock_guard lock(state_->mutex);
        if (input) {
            state_->input.clear();
            state_->update_readiness();
        }
        return ERROR_SUCCESS;
    }

    void close() override
    {
        std::lock_guard lock(state_->mutex);
        // Only frees the port for the next opener. Queued input, the last applied DCB, a hang-up
        // and the record all stay in the shared state.
        state_->open = false;
    }

    std::optional<DWORD> injected_failure(Operation operation) override
    {
        return state_->switches[static_cast<std::size_t>(operation)].next();
    }

    void record(const Call& call) override
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(call);
    }

    COMMTIMEOUTS initial_timeouts() override
    {
        std::lock_guard lock(state_->mutex);
        return state_->initial_timeouts;
    }

private:
    std::shared_ptr<FakeState> state_;
};

// Picks one value from each successful call of one operation, in call order; refused calls are
// left out. It takes the mutex itself, so the caller must not hold it.
template <class T, class Pick>
std::vector<T> collect(const FakeState& state, Operation operation, Pick pick)
{
    std::lock_guard lock(state.mutex);
    std::vector<T> result;
    for (const Call& call : state.calls)
        if (call.operation == operation && call.succeeded)
            result.push_back(pick(call));
    return result;
}

}  // namespace

const char* operation_name(Operation operation)
{
    // Indexed by the enumerator's value, so the names must stay in the order of Operation.
    static const char* const names[kOperationCount] = {
        "CreateFile",      "CloseHandle",     "SetCommMask",    "GetCommMask",  "WaitCommEvent",
        "GetCommState",    "SetCommState",    "GetCommTimeouts", "SetCommTimeouts", "ClearCommError",
        "PurgeComm",       "SetupComm",       "ReadFile",       "WriteFile"};
    auto index = static_cast<std::size_t>(operation);
    return index < kOperationCount ? names[index] : "?";
}

FakeDevice::FakeDevice(std::string_view port_name) : state_(std::make_shared<FakeState>())
{
    std::string name(port_name);
    auto number = tellvane::win32::parse_port_name(name.c_str());
    if (!number)
        throw std::invalid_argument("FakeDevice: not a port name: " + name);
    std::lock_guard lock(g_registry_mutex);
    // If the number is taken, the throw leaves the constructor before the object exists, so the
    // destructor does not run and the earlier fake keeps its registration.
    if (!registry().emplace(*number, state_).second)
        throw std::logic_error("FakeDevice: a fake is already registered as " + name);
    number_ = *number;
}

FakeDevice::~FakeDevice()
{
    std::lock_guard lock(g_registry_mutex);
    // Only the name goes away. A backend still open holds its own reference, so the state and its
    // eventfd live until that is gone too.
    registry().erase(number_);
}

void FakeDevice::fail(Operation operation, DWORD error, int skip, int count)
{
    state_->switches[static_cast<std::size_t>(operation)].arm(error, skip, count);
}

void FakeDevice::clear_failures()
{
    for (auto& failure : state_->switches)
        failure.disarm();
}

void FakeDevice::set_initial_state(const DCB& dcb)
{
    std::lock_guard lock(state_->mutex);
    // The same field that apply_state writes, so a call after the port was configured replaces
    // what the driver set.
    state_->state = dcb;
}

void FakeDevice::set_initial_timeouts(const COMMTIMEOUTS& timeouts)
{
    std::lock_guard lock(state_->mutex);
    state_->initial_timeouts = timeouts;
}

void FakeDevice::inject(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(state_->mutex);
    // Checked before the hang-up, so an oversized block throws even on a dead line. Exactly 1 MiB
    // in total is accepted.
    if (state_->input.size() + bytes.size() > kMaxQueued)
        throw std::length_error("FakeDevice: more than 1 MiB of input queued");
    if (state_->hung_up)
        return;  // a line that is gone delivers nothing
    state_->input.insert(state_->input.end(), bytes.begin(), bytes.end());
    state_->update_readiness();
}

void FakeDevice::inject(std::string_view text)
{
    inject(std::vector<std::uint8_t>(text.begin(), text.end()));
}

void FakeDevice::add_line_errors(DWORD ce_bits)
{
    std::lock_guard lock(state_->mutex);
    // Bits gather until the driver asks; the same bit added twice is reported once. Readiness is
    // not updated, so errors alone do not wake a poller.
    state_->line_errors |= ce_bits;
}

void FakeDevice::hang_up()
{
    std::lock_guard lock(state_->mutex);
    state_->hung_up = true;
    // Unread input is lost, yet the descriptor becomes or stays readable, because hung_up alone
    // keeps it so.
    state_->input.clear();
    state_->update_readiness();
}

bool FakeDevice::is_open() const
{
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

std::size_t FakeDevice::input_queued() const
{
    std::lock_guard lock(state_->mutex);
    return state_->input.size();
}

std::vector<Call> FakeDevice::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<Operation> FakeDevice::operations() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<Operation> result;
    // Failed calls are listed too, unlike in the getters built on collect.
    for (const Call& call : state_->calls)
        result.push_back(call.operation);
    return result;
}

std::vector<DCB> FakeDevice::states_set() const
{
    return collect<DCB>(*state_, Operation::SetCommState, [](const Call& c) { return c.dcb; });
}

std::vector<COMMTIMEOUTS> FakeDevice::timeouts_set() const
{
    return collect<COMMTIMEOUTS>(*state_, Operation::SetCommTimeouts, [](const Call& c) { return c.timeouts; });
}

std::vector<DWORD> FakeDevice::masks_set() const
{
    return collect<DWORD>(*state_, Operation::SetCommMask, [](const Call& c) { return c.value; });
}

std::vector<DWORD> FakeDevice::purges() const
{
    return collect<DWORD>(*state_, Operation::PurgeComm, [](const Call& c) { return c.value; });
}

std::vector<std::pair<DWORD, DWORD>> FakeDevice::setups() const
{
    return collect<std::pair<DWORD, DWORD>>(*state_, Operation::SetupComm,
                                            [](const Call& c) { return std::pair{c.value, c.value2}; });
}

std::vector<std::uint8_t> FakeDevice::written() const
{
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

// Forgets calls and written bytes only; queued input, line errors, the DCB and armed failures
// remain.
void FakeDevice::clear_record()
{
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
    state_->written.clear();
}

void fail_create_event(DWORD error, int skip, int count)
{
    // This switch belongs to no FakeDevice, so clear_failures does not disarm it.
    tellvane::win32::create_event_failure().arm(error, skip, count);
}

void clear_create_event_failure()
{
    tellvane::win32::create_event_failure().disarm();
}

}  // namespace tellvane::win32::testing

namespace tellvane::win32 {

// The CreateFile switch and the one-opener rule are checked here, before a device exists.
std::unique_ptr<DeviceBackend> open_fake_backend(int number, DWORD& error)
{
    std::shared_ptr<testing::FakeState> state;
    {
        std::lock_guard lock(testing::g_registry_mutex);
        auto found = testing::registry().find(number);
        if (found == testing::registry().end()) {
            // A null result with ERROR_SUCCESS means that no fake has this number; a refused open
            // also returns null but sets an error.
            error = ERROR_SUCCESS;
            return nullptr;
        }
        state = found->second;
    }
    testing::Call call{testing::Operation::CreateFile, false, 0};
    // The switch is consulted before the open flag, so an injected error wins over
    // ERROR_ACCESS_DENIED.
    auto injected = state->switches[static_cast<std::size_t>(testing::Operation::CreateFile)].next();
    // Held from the test of open to its setting, so of two threads opening the same port only one
    // succeeds.
    std::lock_guard lock(state->mutex);
    if (injected)
        error = *injected;
    else if (state->open)
        error = ERROR_ACCESS_DENIED;
    else
        error = ERROR_SUCCESS;
    call.succeeded = error == ERROR_SUCCESS;
    call.error = error;
    // Recorded before the early return, so refused opens appear in calls() with their error.
    state->calls.push_back(call);
    if (!call.succeeded)
        return nullptr;
    state->open = true;
    return std::make_unique<testing::FakeBackend>(state);
}

}  // namespace tellvane::win32
