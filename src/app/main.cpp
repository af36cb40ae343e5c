/*
 * Program entry point: hands the arguments to RunDesktopProgram and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return tvx::RunDesktopProgram(argc, argv); }
