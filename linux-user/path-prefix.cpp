/*
 * Redirects absolute guest paths into a host directory tree that shadows the guest's root. Setup
 * scans the prefix recursively into a tree of nodes held in path_root, and lookups walk that tree
 * without touching the disk, so entries created after the scan are not found. While path_root is
 * null, paths pass through unchanged.
 */
#include "linux-user/path-prefix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "util/string-helpers.h"

namespace {

struct PathNode {
    char *name;      // the entry's name; the root's is the prefix text
    char *host_path; // the parent's host path, "/" and the name
    PathNode *parent; // the root is its own parent
    int child_count;
    PathNode **children;
};

PathNode *path_root;

PathNode *path_new_node(const char *parent_host_path, const char *name)
{
    PathNode *node = g_new0(PathNode, 1);
    node->name = g_strdup(name);
    // asprintf allocates with malloc, so path_free_tree releases this field with free and the
    // others with g_free.
    if (asprintf(&node->host_path, "%s/%s", parent_host_path, name) < 0) {
        printf("Cannot allocate memory\n");
        exit(1);
    }
    return node;
}

void path_free_tree(PathNode *node)
{
    for (int i = 0; i < node->child_count; i++)
        path_free_tree(node->children[i]);
    g_free(node->children);
    g_free(node->name);
    free(node->host_path);
    g_free(node);
}

PathNode *path_add_child(PathNode *parent, const char *name)
{
    PathNode *child = path_new_node(parent->host_path, name);
    child->parent = parent;
    // Only the pointer array may move; the nodes stay put, so parent links remain valid.
    parent->children = g_renew(PathNode *, parent->children, parent->child_count + 1);
    parent->children[parent->child_count++] = child;
    return child;
}

void path_scan_dir(PathNode *node)
{
    // O_NOFOLLOW: a symbolic link below the prefix is an entry, never a
    // directory to descend into (this also keeps link loops out).
    int fd = open(node->host_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory that cannot be opened simply stays a node without children.
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        PathNode *child = path_add_child(node, entry->d_name);
        // Some filesystems report no type; O_DIRECTORY then makes the open fail for anything but a
        // directory.
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            path_scan_dir(child);
    }
    closedir(dir);
}

} // namespace

extern "C" void init_path_prefix(const char *prefix)
{
    if (path_root) {
        path_free_tree(path_root);
        path_root = nullptr;
    }
    if (prefix[0] == '\0' || strcmp(prefix, "/") == 0)
        return;
    char text[4096];
    if (prefix[0] == '/') {
        // path_new_node puts the slash back: "/opt/root" is stored as "opt/root", with host path
        // "/opt/root".
        bounded_strcpy(text, sizeof text, prefix + 1);
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            // A deleted or unreachable working directory cannot anchor it.
            fprintf(stderr, "zorv: cannot use the interpreter prefix '%s': %s\n", prefix,
                    strerror(errno));
            exit(1);
        }
        // The root's host path is "/" and this text, so drop the leading "/".
        bounded_strcpy(text, sizeof text, cwd + 1);
        // In "/" the text is empty, and a separator would double the slash.
        if (text[0])
            bounded_strcat(text, sizeof text, "/");
        bounded_strcat(text, sizeof text, prefix);
    }
    PathNode *root = path_new_node("", text);
    root->parent = root;
    path_scan_dir(root);
    // An empty or unreadable prefix leaves path_root null.
    if (root->child_count == 0) {
        path_free_tree(root);
        return;
    }
    path_root = root;
}

// Returns either the caller's pointer or a string owned by the tree, which the next
// init_path_prefix frees.
extern "C" const char *map_guest_path(const char *path)
{
    if (!path_root || !path || path[0] != '/')
        return path;
    const PathNode *node = path_root;
    const char *p = path;
    for (;;) {
        while (*p == '/')
            p++;
        if (!*p)
            return node->host_path;
        const char *end = strchrnul(p, '/');
        size_t length = size_t(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            // At the root this stays put, so ".." cannot climb out of the prefix.
            node = node->parent;
        } else if (!(length == 1 && p[0] == '.')) {
            const PathNode *match = nullptr;
            for (int i = 0; i < node->child_count && !match; i++) {
                const char *name = node->children[i]->name;
                // The terminator check keeps "lib" from matching "lib64".
                if (strncmp(name, p, length) == 0 && name[length] == '\0')
                    match = node->children[i];
            }
            // One missing component sends the whole original path back, not a partly mapped one.
            if (!match)
                return path;
            node = match;
        }
        p = end;
    }
}
