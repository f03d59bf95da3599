// The files of the service's page (page/ beside this header), compiled into the program so that the page
// needs nothing from the network or the file system.
#pragma once

#include <cstddef>
#include <vector>

namespace xqraid {

struct PageFile {
    const char *name;  // "index.html", "app.js", "style.css"
    const char *type;  // its Content-Type
    const char *content;
    size_t size;
};

const std::vector<PageFile> &PageFiles();

}  // namespace xqraid
