// The scene view's side of the tracker: the link's set-up at start-up and whenever the tracker
// comes back, the poll of every tick, and what one read's record does to the scene.
#include "cuadricoptero.h"
#include "ticktimes.h"

#include "tracker/stylusrecorder.h"
#include "tracker/trackerlink.h"
#include "tracker/trackerprotocol.h"
#include "tracker/trackerwatch.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

using namespace trackerprotocol;

namespace {

double segundosMonotonos() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Cuadricoptero::configuraTracker(const TrackerSeat& asiento) {
    // Without a link every tick's poll returns at once, and nothing is said about the tracker.
    if (asiento.none)
        return;
    ptracker = new (std::nothrow) TrackerLink;
    if (!ptracker) {
        std::printf("Memory Allocation Error creating tracker communications module\n");
        return;
    }
    if (asiento.serial()) {
        conectaSerie(asiento);
        return;
    }
    if (ptracker->UsbConnect(kVendorId, kProductId, kWriteEndpoint, kReadEndpoint) < 0)
        std::printf("Error opening USB connection\n");
    saludaTracker();
    // Without access rights the failure above looks like a missing tracker; tell the two apart.
    if (ptracker->UsbAccessDenied())
        std::fputs("quadscene: no permission to open the tracker; install the udev rule "
                   "70-quadscene-tracker.rules (see quadscene(1)) and plug the tracker in again\n",
                   stderr);
    vigia = new (std::nothrow) TrackerWatch(ptracker);
}

// At start-up, and again whenever the tracker comes back on the bus.
void Cuadricoptero::saludaTracker() {
    std::printf("Conectado");
    std::fflush(stdout);

    const int n = int(std::size(kSetUpCommands));
    for (int i = 0; i < n; ++i) {
        // The buffer for the last command is cleared before the command ahead of it goes out.
        if (i == n - 1)
            std::memset(command, 0, 100);
        ptracker->WriteTrkData(kSetUpCommands[i].bytes, kSetUpCommands[i].length);
    }
    const double* a = kAlignmentValues;
    const int largo = std::snprintf(command, sizeof command, kAlignmentFormat, a[0], a[1], a[2],
                                    a[3], a[4], a[5], a[6], a[7], a[8]);
    // The values are fixed and fit; a cut command would set the tracker up wrongly.
    if (largo < 0 || largo >= int(sizeof command))
        return;
    ptracker->WriteTrkData(command, int(std::strlen(command)));
}

void Cuadricoptero::setRecorder(StylusRecorder* recorder) {
    m_recorder = recorder;
    // Replayed, an absence from the start keeps the session's timing; a time-out a tick would
    // not.
    if (m_recorder && vigia && ptracker && ptracker->GetCnxType() == -1)
        m_recorder->absentFromTheStart();
}

void Cuadricoptero::trackerPerdido() {
    // As a release would: the ray follows the stylus again once records come back.
    control = false;
    filtro.reset();
    std::fputs("quadscene: tracker lost; waiting for it to come back\n", stderr);
    if (m_recorder)
        m_recorder->unplugged();
}

void Cuadricoptero::sondeaTracker() {
    if (!ptracker)
        return;
    if (vigia) {
        switch (vigia->check()) {
        case TrackerWatch::Lost:
            trackerPerdido();
            break;
        case TrackerWatch::Found:
            // Timed from when it came, not from the tick that noticed: each replay of a
            // recording would otherwise keep it away longer by up to a tick.
            if (m_recorder)
                m_recorder->back(vigia->arrivedAbout());
            filtro.reset();
            saludaTracker();
            return; // polled from the next tick on
        case TrackerWatch::Unchanged:
            break;
        }
    }
    const bool abierto = ptracker->GetCnxType() != -1;
    TickTimes::mark(TickTimes::Poll);
    ptracker->WriteTrkData(&kPollCommand, 1);
    const int n = ptracker->ReadTrkData(registro, sizeof registro);
    TickTimes::mark(TickTimes::Read);
    const double llegada = filtro.active() ? segundosMonotonos() : 0.0;
    // A poll that found the tracker gone (off the bus, or its line hung up) delivered its
    // absence, not a time-out: recorded so, a replay's unplug comes back as one step.
    if (abierto && n <= 0 && vigia && vigia->check() == TrackerWatch::Lost) {
        trackerPerdido();
        return;
    }
    if (m_recorder)
        m_recorder->delivered(registro, n);
    decodificaRegistro(registro, n, llegada);
}

void Cuadricoptero::decodificaRegistro(const unsigned char* bytes, int n) {
    decodificaRegistro(bytes, n, filtro.active() ? segundosMonotonos() : 0.0);
}

void Cuadricoptero::decodificaRegistro(const unsigned char* bytes, int n, double llegada) {
    const int clAnt = click;
    // A short read (time-out, no link, a cut reply) carries no record: keep the last one.
    if (n < kRecordSize)
        return;
    const TrackerSample record = decodeRecord(bytes);
    float posicion[3], euler[3], punta[3];
    toSceneAxes(record.pos, posicion);
    toSceneAxes(record.euler, euler);
    toSceneAxes(record.tip, punta);
    const int boton = record.button;
    auto finita = [](const float t[3]) {
        return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]);
    };
    // The scene sees the filtered stylus: the ray, the grab test and the carry alike.
    if (filtro.active()) {
        if (finita(posicion))
            filtro.position(posicion, llegada, posicion);
        if (finita(punta))
            filtro.tip(punta, llegada, punta);
    }

    // Only the floats this tick will use must be usable: the position when a press grabs or
    // while carrying, the ray's triple while pointing. One that is not drops the record, lest
    // it fix a NaN grab reference or aim the ray nowhere. The grab tests the ray the last tick
    // left, so it is decided before anything changes.
    const bool agarra = clAnt == 0 && boton == 1 && colisionEsferaRayo();
    const bool lleva = control || agarra;
    const bool posicionFinita = finita(posicion);
    const bool rayoFinito = finita(punta);
    // While carrying, a stylus across the float range from the grab gives a displacement that
    // no float holds.
    auto cabe = [](double v) { return std::fabs(v) <= double(FLT_MAX); };
    const bool posicionUsable = agarra ? posicionFinita
                                       : cabe(double(posicion[0]) - referencia.x) &&
                                             cabe(double(posicion[1]) - referencia.y) &&
                                             cabe(double(posicion[2]) - referencia.z);
    if (lleva ? !posicionUsable : !rayoFinito)
        return;

    pData = reinterpret_cast<const float*>(bytes + kPositionOffset);
    pFlag = reinterpret_cast<const int*>(bytes + kButtonOffset);
    click = boton;

    // A triple the tick does not use may be garbage without costing the record; it is kept
    // whole from the last record that had it finite, so no field ever holds a NaN.
    if (rayoFinito)
        std::memcpy(angsTrk, punta, sizeof angsTrk);
    if (finita(euler))
        std::memcpy(angsEuler, euler, sizeof angsEuler);

    if (agarra) {
        control = true;
        referencia = {posicion[0], posicion[1], posicion[2]};
    }

    if (control) {
        posTrk[0] = float(double(posicion[0]) - referencia.x);
        posTrk[1] = float(double(posicion[1]) - referencia.y);
        posTrk[2] = float(double(posicion[2]) - referencia.z);
        esf_cuad.centro.x = double(posTrk[0]) * 0.2;
        esf_cuad.centro.y = double(posTrk[1]) * 0.2 + 10.0;
        esf_cuad.centro.z = double(posTrk[2]) * 0.2;
        std::printf("%f   %f   %f   \n\n", esf_cuad.centro.x, esf_cuad.centro.y, esf_cuad.centro.z);
        if (click == 0)
            control = false;
    } else {
        float direccion[3];
        rayOfSceneTip(angsTrk, direccion);
        rayo.dir = {direccion[0], direccion[1], direccion[2]};
    }
}
