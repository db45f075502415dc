// Guest path prefix: the directory tree below the -L prefix is read once at
// start-up; afterwards an absolute guest path that names something in that
// tree is redirected into the prefix, and every other path is used as given.
#pragma once

extern "C" {
// Reads the tree below prefix. An empty prefix, "/", or a directory that is
// missing, unreadable or empty means no prefix.
void init_path_prefix(const char *prefix);
// The host path of the tree node that path names, or path itself.
const char *map_guest_path(const char *path);
}
