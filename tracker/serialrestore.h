// serialrestore.h - the open serial line's descriptor and the attributes found on it, kept where a
// signal handler can reach them: however the program ends, the line is left as it was found.
#ifndef QUADSCENE_SERIALRESTORE_H
#define QUADSCENE_SERIALRESTORE_H

#include <termios.h>

namespace serialrestore {

// After the link opened `fd` and read its attributes, before it changes them.
void keep(int fd, const termios& found);
// Before the link closes `fd`, having put it back itself.
void drop(int fd);
// Puts the kept attributes back and lets go of the line's exclusive use; then nothing is kept.
// Async-signal-safe: tcsetattr and ioctl alone. Also runs at exit.
void putBack() noexcept;

} // namespace serialrestore

#endif
