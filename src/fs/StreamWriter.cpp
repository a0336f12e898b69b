/*
 * Passes output and error text to the platform layer, suspending the registered eraser, if any,
 * around each write.
 */
#include "StreamWriter.h"

#include <atomic>

#include "Platform.h"

namespace {

std::atomic<StreamWriter::Eraser*> g_eraser{nullptr};

/// The registered eraser's line kept off the screen while this lives.
class Suspended {
public:
    explicit Suspended(bool toOutput) : eraser_(g_eraser.load(std::memory_order_relaxed)) {
        // A refused Suspend clears the pointer, so the destructor resumes only what was suspended.
        if (eraser_ != nullptr && !eraser_->Suspend(toOutput)) {
            eraser_ = nullptr;
        }
    }
    ~Suspended() {
        if (eraser_ != nullptr) {
            eraser_->Resume();
        }
    }

private:
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

    // Kept from construction, so Resume reaches the suspended eraser even if SetEraser registers
    // another meanwhile.
    StreamWriter::Eraser* eraser_;
};

}  // namespace

void StreamWriter::SetEraser(Eraser* eraser) { g_eraser.store(eraser); }

bool StreamWriter::WriteOutput(const char* data, size_t size) {
    // Lives until the platform call has returned, so Resume follows the write.
    Suspended suspended(true);
    return platform::WriteOutput(data, size);
}

bool StreamWriter::WriteError(const char* data, size_t size) {
    Suspended suspended(false);
    return platform::WriteError(data, size);
}

void StreamWriter::PrintError(const char* text) {
    Suspended suspended(false);
    platform::PrintError(text);
}
