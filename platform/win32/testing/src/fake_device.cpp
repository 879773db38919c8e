// The test-facing handle of a fake device: registration under a port name, the failure switches,
// bytes and line events to inject, and the views of the record.
#include "fake_state.h"
#include "port_names.h"

#include <stdexcept>

namespace tellvane::win32::testing {

namespace {

constexpr std::size_t kMaxQueued = 1u << 20;

// Picks one value from each successful call of the given operation, in the order the calls were
// made. The lock is held for the whole walk, so pick must not lock the state again.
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
    return traced_function_name(operation);
}

// Registration is the last step that can throw. When the name is taken, the constructor throws and
// the destructor does not run, so the fake already registered keeps its entry.
FakeDevice::FakeDevice(std::string_view port_name) : state_(std::make_shared<FakeState>())
{
    std::string name(port_name);
    auto number = parse_port_name(name.c_str());
    if (!number)
        throw std::invalid_argument("FakeDevice: not a port name: " + name);
    install_fake_hooks();
    if (!register_fake(*number, state_))
        throw std::logic_error("FakeDevice: a fake is already registered as " + name);
    number_ = *number;
}

FakeDevice::~FakeDevice()
{
    // Drops only the registry's reference; a port still open on the fake holds its own.
    unregister_fake(number_);
}

void FakeDevice::fail(Operation operation, DWORD error, int skip, int count)
{
    // The operation's enum value is its index in the switches. Arming again replaces what was left
    // of an earlier setting. The state's mutex is not needed, since each switch has its own.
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
    // This is the same field a port's apply_state writes, so a call made while a port is open
    // replaces its current settings.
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
    // Checked before anything is inserted, so a refused injection leaves the queue as it was. With
    // 1,048,000 bytes queued, 576 more just fit and 577 throw. The check also comes before the
    // hang-up test, so an oversized injection throws even on a dead line.
    if (state_->input.size() + bytes.size() > kMaxQueued)
        throw std::length_error("FakeDevice: more than 1 MiB of input queued");
    if (state_->hung_up)
        return;  // a line that is gone delivers nothing
    state_->input.insert(state_->input.end(), bytes.begin(), bytes.end());
    state_->update_readiness();
}

void FakeDevice::inject(std::string_view text)
{
    // The view's length decides, so zero bytes inside the text are injected too.
    inject(std::vector<std::uint8_t>(text.begin(), text.end()));
}

void FakeDevice::add_line_errors(DWORD ce_bits)
{
    std::lock_guard lock(state_->mutex);
    // Bits add up until the back end's line_errors takes them all at once.
    state_->line_errors |= ce_bits;
}

void FakeDevice::hang_up()
{
    std::lock_guard lock(state_->mutex);
    // Must be set before update_readiness: with the queue emptied, the flag alone makes the
    // descriptor readable and wakes a poll. Nothing resets it, so a fake that has hung up stays
    // that way.
    state_->hung_up = true;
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
    for (const Call& call : state_->calls)
        result.push_back(call.operation);
    return result;
}

std::vector<DCB> FakeDevice::states_set() const
{
    // A call that was made to fail is missing here but still appears in calls().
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
    return collect<std::pair<DWORD, DWORD>>(*state_, Operation::SetupComm, [](const Call& c) {
        return std::pair{c.value, c.value2};
    });
}

std::vector<std::uint8_t> FakeDevice::written() const
{
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

void FakeDevice::clear_record()
{
    std::lock_guard lock(state_->mutex);
    // Empties only the record. Queued input, line errors, settings and armed failures stay, and
    // the limit on written bytes starts again from zero.
    state_->calls.clear();
    state_->written.clear();
}

}  // namespace tellvane::win32::testing
