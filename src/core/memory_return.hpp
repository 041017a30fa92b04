#pragma once
// The allocator keeps the memory that freed JSON trees took (in the arena of
// each thread that built them) for its own later use, and gives it back to
// the system only when asked. A long match loaded or saved once, or the
// thousands of engine answers of a whole match graded, would otherwise stay
// in the host's resident memory for good.
// Inline: the window's module takes the host's code from the binary, and
// nothing else there calls this.
#include <malloc.h>

#include <cstddef>

namespace br {

// A message of this many bytes or more, going in or out, is large; calls
// adding up to as much since memory was last given back are as much.
inline constexpr std::size_t kLargeMessageBytes = std::size_t{1} << 20;

// Makes every thread allocate from the one heap: each further arena the
// allocator would make for a thread keeps the free memory at its top, since
// only the main heap's top is given back on request (and the store keeps
// the trim threshold high). Call it first thing, before any thread starts:
// a thread that has allocated keeps the arena it has. True when it took.
inline bool share_one_heap() { return mallopt(M_ARENA_MAX, 1) == 1; }

// Gives the allocator's free memory back to the system when the call just
// answered was large, its request or its reply; a small call costs nothing.
// Call it once the call's request, reply and everything built from them are
// freed. True when it gave memory back.
inline bool give_back_after_call(std::size_t request_bytes, std::size_t reply_bytes) {
    if (request_bytes < kLargeMessageBytes && reply_bytes < kLargeMessageBytes) return false;
    malloc_trim(0);
    return true;
}

// The small calls answered since memory was last given back: a burst of
// them (a grading's engine requests) is given back once it has passed, when
// the host is quiet, instead of after each call.
class AnsweredCalls {
public:
    // After a call is answered and freed: gives memory back at once for a
    // large call (true), else counts the call's bytes.
    bool answered(std::size_t request_bytes, std::size_t reply_bytes) {
        if (give_back_after_call(request_bytes, reply_bytes)) {
            m_bytes = 0;
            return true;
        }
        m_bytes += request_bytes + reply_bytes;
        return false;
    }
    // At a quiet moment: gives memory back when the calls counted since the
    // last time add up to a large one. True when it gave memory back.
    bool quiet() {
        if (!give_back_after_call(m_bytes, 0)) return false;
        m_bytes = 0;
        return true;
    }

private:
    std::size_t m_bytes = 0;
};

}  // namespace br
