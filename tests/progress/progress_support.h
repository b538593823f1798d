// Helpers shared by the progress tests: a host's progress function that
// records the events it gets.
#pragma once

#include <docrt/progress.h>

#include <ostream>
#include <vector>

namespace progress_test {

struct Event {
    ULONG event;
    ULONG value;
    bool operator==(const Event& o) const { return event == o.event && value == o.value; }
};

inline void PrintTo(const Event& e, std::ostream* os) {
    *os << "(" << e.event << ", " << e.value << ")";
}

// A host's progress function: records every event in the Recorder whose
// address is the user value and answers with `answer`.
struct Recorder {
    std::vector<Event> events;
    LONG answer = 7;

    static LONG record(ULONG event, ULONG value, LONG_PTR user) {
        Recorder* r = reinterpret_cast<Recorder*>(user);
        r->events.push_back({event, value});
        return r->answer;
    }
    LONG_PTR self() { return reinterpret_cast<LONG_PTR>(this); }
    std::vector<Event> take() {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

using Events = std::vector<Event>;

} // namespace progress_test
