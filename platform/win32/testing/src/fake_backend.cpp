// The back end of a port opened on a fake: bytes come from what the test injected and go to its
// record of what was written.
#include "fake_state.h"

namespace tellvane::win32::testing {

namespace {

// The limit is 16 MiB for the whole record. A write that would pass it fails as a whole and
// records nothing.
constexpr std::size_t kMaxWritten = 16u << 20;

class FakeBackend final : public DeviceBackend {
public:
    // Shares ownership of the state, so the port keeps working after the FakeDevice that
    // registered it is gone.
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

    IoResult read(std::uint8_t* buffer, std::size_t length) override
    {
        std::lock_guard lock(state_->mutex);
        IoResult result;
        if (state_->hung_up) {
            // A read of zero bytes asks for nothing, so it does not report the hang-up.
            result.hung_up = length > 0;
            return result;
        }
        // Takes what is queued and never waits: with 3 bytes queued and a length of 8 it returns
        // 3, and an empty queue gives 0 bytes with no error.
        while (result.bytes < length && !state_->input.empty()) {
            buffer[result.bytes++] = state_->input.front();
            state_->input.pop_front();
        }
        // Taking the last byte must also make the descriptor unreadable, or a poll on it would
        // keep waking for an empty queue.
        state_->update_readiness();
        return result;
    }

    IoResult write(const std::uint8_t* buffer, std::size_t length) override
    {
        std::lock_guard lock(state_->mutex);
        IoResult result;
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
        // A hang-up counts as readable, the same condition update_readiness uses for the
        // descriptor.
        return !state_->input.empty() || state_->hung_up;
    }

    DWORD line_errors(bool) override
    {
        std::lock_guard lock(state_->mutex);
        // Reports the collected bits once: the exchange leaves 0 for the next query.
        return std::exchange(state_->line_errors, 0);
    }

    // A write lands in the record at once, so no output ever waits.
    DWORD output_queued() override { return 0; }

    DWORD clear_queues(bool input, bool) override
    {
        std::lock_guard lock(state_->mutex);
        if (input) {
            state_->input.clear();
            // After a hang-up the descriptor stays readable even though the queue is now empty.
            state_->update_readiness();
        }
        return ERROR_SUCCESS;
    }

    void close() override
    {
        std::lock_guard lock(state_->mutex);
        // Frees the fake for another open. Settings, queued input, the record and a hang-up all
        // stay as they are.
        state_->open = false;
    }

    COMMTIMEOUTS initial_timeouts() override
    {
        std::lock_guard lock(state_->mutex);
        return state_->initial_timeouts;
    }

private:
    std::shared_ptr<FakeState> state_;
};

}  // namespace

std::unique_ptr<DeviceBackend> make_fake_backend(std::shared_ptr<FakeState> state)
{
    return std::make_unique<FakeBackend>(std::move(state));
}

}  // namespace tellvane::win32::testing
