/*
 * Starts the platform layer, runs the program without argv[0], and exits with its code.
 */
#include "platform/process.h"
#include "viewer/viewer.h"

int main(int argc, char** argv) {
  platformStartHost();
  int code = runPelto(argc - 1, argv + 1);
  platformExit(code);
}
