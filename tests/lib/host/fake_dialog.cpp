// Stands in for volmik-dialog in the tests. It appends what it was asked to show to the file
// named by FAKE_DIALOG_RECORD: the number of arguments on a line, then each argument as its
// length on a line followed by its bytes. It records only after a pause, as it ends, so a
// record present proves that the caller waited for it. Prints FAKE_DIALOG_OUTPUT on stdout, as
// a file dialog prints the chosen path, and exits with FAKE_DIALOG_EXIT (default 0).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  usleep(200 * 1000);
  std::string record = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    record += std::to_string(arg.size()) + "\n" + arg;
  }
  if (const char* file = getenv("FAKE_DIALOG_RECORD")) {
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      return 3;
    }
    close(fd);
  }
  if (const char* output = getenv("FAKE_DIALOG_OUTPUT")) {
    const std::string text = output;
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return 3;
    }
  }
  const char* status = getenv("FAKE_DIALOG_EXIT");
  return status ? atoi(status) : 0;
}
