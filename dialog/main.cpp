/*
 * Hands the command line to helper_main and returns its result as the exit status.
 */
#include "dialog.h"

int main(int argc, char** argv) {
  return volmik::dialog::helper_main(argc, argv);
}
