// Hidden temporary files beside the outputs, which an interrupt never
// leaves behind (see signals.h). A temporary file is named
//   .<output file name>.ferrowisp.<host>.<process id>.<6 random characters>
// (the output's name cut short where the whole would be longer than the
// folder's longest name), so a later run on the same machine can tell a dead run's leftover from a
// file a live render (here or elsewhere) is still writing.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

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

// "." + `name` + `tail` (".ferrowisp.<host>.<pid>.XXXXXX"), `name` cut
// short (never inside a UTF-8 character) so the whole is at most `limit`
// bytes. Leftovers are told by their tail alone.
std::string tempFileName(const std::string& name, const std::string& tail, std::size_t limit);

// The host-name field of this machine's temporary files.
std::string tempHostName();

// Removes, in `folder`, the temporary files of this machine's runs whose
// process no longer exists (its id unused, or used by a process started
// after the file was last written); returns how many. Files of live
// processes and of other machines are never touched.
int removeDeadLeftovers(const std::string& folder);

}  // namespace cli
