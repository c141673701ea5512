// OpenMP sections, run one after another on the calling thread. Tesseract's line recogniser
// opens a team for four sections at every step of every LSTM layer: tens of thousands of teams
// per window read. The recogniser reads with no second thread anyway (read_part says why), and
// a team of one still costs the OpenMP runtime an allocation and a futex system call, a fifth
// of a reading's processor time. This library is the first that Tesseract's references are
// looked up in after the program's own, so these take the runtime's place for it.

namespace {

// The sections of the construct running on this thread: the next to hand out, and the last.
thread_local unsigned next_section = 0;
thread_local unsigned last_section = 0;

} // namespace

extern "C" {

// The construct's body asks for sections with GOMP_sections_next until it gets 0.
void GOMP_parallel_sections(void (*body)(void*), void* data, unsigned /*threads*/, unsigned count,
                            unsigned /*flags*/) {
    const unsigned next = next_section, last = last_section;
    next_section = 1;
    last_section = count;
    body(data);
    next_section = next;
    last_section = last;
}

unsigned GOMP_sections_next() {
    return next_section <= last_section ? next_section++ : 0;
}

void GOMP_sections_end_nowait() {}
}
