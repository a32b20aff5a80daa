// The command line of d88repack:
//
//   d88repack IMAGE NEW-IMAGE FILE...
//
// Reads IMAGE as d88unpack does, puts each FILE back under the name of its
// last component, and writes the result to NEW-IMAGE, which takes its name
// only once it reads back as meant. IMAGE itself is never written.
#pragma once

// Runs the whole program on an argument vector and returns the exit status:
// 0 when every FILE was put back and NEW-IMAGE written, one line per FILE
// on standard output; 1 for fewer than three arguments or any refusal, each
// on a line of its own on standard error, with nothing on standard output
// and NEW-IMAGE neither created nor changed. The system's own part (the
// entry point) lives in repack_main_posix.cpp and repack_main_win32.cpp.
int runRepack(int argc, char** argv);
