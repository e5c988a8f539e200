/*
 * Builds the refusal message for an executable's folder from its owner id and permission bits.
 * Ownership is checked before write permission, so only one reason is returned. Owner id 0 (root)
 * passes alongside the process's own user.
 */
#include "update/state_file.h"

#include <fmt/format.h>

namespace update {

std::optional<std::string> unsafeFolderReason(const std::string& dir,
                                              const platform::FileStatus& st, uint32_t userId) {
  if (st.ownerId != userId && st.ownerId != 0) {
    return fmt::format(
        "folder {} of the executable belongs to user id {}, neither this agent's user (id {}) nor "
        "root, and its owner could swap in another executable: make the agent's user or root its "
        "owner (chown)",
        dir, st.ownerId, userId);
  }
  // Octal mode bits. For example, mode 0775 has the group-write bit but not the other-write bit,
  // so `who` becomes "its group".
  constexpr unsigned kGroupWrite = 0020, kOtherWrite = 0002;
  if ((st.mode & (kGroupWrite | kOtherWrite)) != 0) {
    const char* who = (st.mode & kGroupWrite) == 0   ? "others"
                      : (st.mode & kOtherWrite) == 0 ? "its group"
                                                     : "its group and others";
    return fmt::format(
        "folder {} of the executable is writable by {} (mode {:04o}), who could swap in another "
        "executable: remove their write permission (chmod go-w {})",
        dir, who, st.mode, dir);
  }
  return std::nullopt;
}

}  // namespace update
