// The process entry.
#include "shell/run_app.hpp"

namespace {

// run_app must not return, because no value follows it here.
int exe_main(int argc, char** argv) {
  trevane::shell::run_app(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  return exe_main(argc, argv);
}
