// What both forms of the host seam share.
#include "host.h"

namespace xqraid::host {

const char *KindInWords(Kind kind) {
    switch (kind) {
    case Kind::Folder: return "a folder";
    case Kind::CharacterDevice: return "a character device";
    case Kind::BlockDevice: return "a block device";
    case Kind::Pipe: return "a pipe";
    case Kind::Socket: return "a socket";
    default: return "not a file";
    }
}

}  // namespace xqraid::host
