/*
 * Records a folder's device and inode numbers, then compares them with what its path names later,
 * so a new folder under the old name still counts as gone.
 */
#include "agent_folder.h"

#include <sys/stat.h>

#include "file_io.h"
#include "log.h"

AgentFolder agentFolder(const std::string& configPath) {
  AgentFolder f;
  f.path = dirName(configPath);
  struct stat st {};
  if (::stat(f.path.c_str(), &st) == 0) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.known = true;
  }
  return f;
}

bool agentFolderGone(AgentFolder& f) {
  if (f.gone) return true;
  // With no numbers from the start there is nothing to compare, so the run goes on.
  if (!f.known) return false;
  struct stat st {};
  if (::stat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) return false;
  f.gone = true;
  logLine("the agent's folder " + f.path + " was moved or deleted: stopping");
  return true;
}
