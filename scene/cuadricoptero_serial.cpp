// The scene view's tracker on a serial line: opened through the link, its reads made to wait for
// a whole record as a USB read does, and what the line's speed allows said once. The poll itself
// is the one in cuadricoptero_tracker.cpp.
#include "cuadricoptero.h"

#include "tracker/serialreply.h"
#include "tracker/trackerlink.h"
#include "tracker/trackerwatch.h"

#include <cstdio>
#include <new>
#include <sys/stat.h>

using namespace trackerprotocol;

void Cuadricoptero::conectaSerie(const TrackerSeat& asiento) {
    const char* puerto = asiento.serialPath.c_str();
    const int abierto = ptracker->Rs232Connect(puerto, asiento.baud);
    if (abierto == -1 && ptracker->Rs232AccessDenied())
        std::fprintf(
            stderr,
            "quadscene: no permission to open %s; serial devices belong to the dialout "
            "group: run 'sudo adduser $USER dialout' and log in again (see quadscene(1))\n",
            puerto);

    const SerialTiming linea = SerialReply::timing(asiento.baud, 1, kRecordSize, kTickMs);
    ptracker->Rs232WaitForReplies(kRecordSize, linea.timeoutMs);
    if (linea.ticksPerSecond < 1000.0 / kTickMs)
        std::fprintf(stderr,
                     "quadscene: at %d baud a poll holds the line for %.0f ms, so the tracker is "
                     "read at most %.1f times a second (the view ticks %.1f times); a faster "
                     "--baud reads it more often\n",
                     asiento.baud, linea.lineMs, linea.ticksPerSecond, 1000.0 / kTickMs);

    saludaTracker();
    // A port that is not a terminal will not become one, nor will a path that is not a character
    // device; anything else may come back, or be let go by the program that holds it.
    struct stat nodo;
    const bool nuncaLinea = abierto == -2 || (stat(puerto, &nodo) == 0 && !S_ISCHR(nodo.st_mode));
    if (!nuncaLinea)
        vigia = new (std::nothrow) TrackerWatch(ptracker, puerto, asiento.baud);
}
