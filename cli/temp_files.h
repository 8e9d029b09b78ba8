// Hidden temporary files beside the outputs, and the interrupt that must
// never leave one behind. A temporary file is named
//   .<output file name>.ferrowisp.<host>.<process id>.<6 random characters>
// so a later run on the same machine can tell a dead run's leftover from a
// file a live render (here or elsewhere) is still writing.
#pragma once

#include <stdexcept>
#include <string>
#include <thread>

#include "cli/log.h"

namespace cli {

// Thrown where work stops because SIGINT, SIGTERM or SIGHUP arrived; the
// signal thread ends the process, so nothing reports it.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Made once, first thing in main, before any other thread starts: blocks
// the three signals in this thread and so in every thread started later,
// and handles them on a thread of its own. On a signal that thread stops new
// temporary files, lets the writes under way finish or abandon their frames,
// removes what is left and ends the process with the signal's status.
class SignalThread {
 public:
  SignalThread();
  // After an interrupt began, waits for the process to end.
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Never returns once an interrupt began; returns at once otherwise.
  static void awaitEndIfInterrupted();
  // An interrupt is said on `log`, in its format, from now on.
  static void reportTo(const Log& log);

 private:
  std::thread thread_;
};

// True once a signal arrived: loops stop starting work.
bool interrupted();

// A temporary file in `target`'s folder, created and registered in one step
// so an interrupt always finds it. Removed by the destructor unless committed.
class TempFile {
 public:
  // Throws an output Failure naming `target`, or Interrupted.
  explicit TempFile(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Renames the file to its target; throws an output Failure.
  void commit();

 private:
  std::string target_;
  std::string path_;
  bool committed_ = false;
};

// The host-name field of this machine's temporary files.
std::string tempHostName();

// Removes, in `folder`, the temporary files of this machine's runs whose
// process no longer exists (its id unused, or used by a process started
// after the file was last written); returns how many. Files of live
// processes and of other machines are never touched.
int removeDeadLeftovers(const std::string& folder);

}  // namespace cli
