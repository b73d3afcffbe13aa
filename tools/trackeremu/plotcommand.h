// plotcommand.h - trackeremu --plot RECORDING PICTURE: draws a stylus recording into a PNG or an
// SVG file (sessionplot.h), reading the recording twice and never holding it.
#ifndef QUADSCENE_PLOTCOMMAND_H
#define QUADSCENE_PLOTCOMMAND_H

// Returns the exit status: 0, or 2 after one line on standard error.
int plotRecording(const char* recording, const char* picture);

#endif
