// countingnew.h - the test program's operator new counts every allocation (countingnew.cpp
// replaces it), so that a test can show that a tick allocates nothing.
#ifndef QUADSCENE_TESTS_COUNTINGNEW_H
#define QUADSCENE_TESTS_COUNTINGNEW_H

extern long allocations; // every operator new since the start
// While set, the nothrow form fails, as it would when memory runs out.
extern bool failNothrowNew;

// What `ticks` ticks of a scene view allocate.
template <typename View> long allocationsOfTicks(View& view, int ticks) {
    const long before = allocations;
    for (int i = 0; i < ticks; ++i)
        view.timerDone();
    return allocations - before;
}

#endif
