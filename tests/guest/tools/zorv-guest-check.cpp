// Provenance check of a linked guest program: every object the linker loaded
// (each member of each archive included) must be ColdFire code for the
// program's CPU by its ELF e_flags (objects without code carry no CPU and
// need none), and every executable section of the program must decode with libopcodes restricted to that CPU.
//
//   zorv-guest-check --cpu 5206e|5208|5475 [--map LINK.map] PROGRAM
//
// Exit status 0 when everything passes, 1 with a report on standard error
// otherwise, 2 for usage and I/O errors.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dis-asm.h>

namespace {

constexpr unsigned kEmM68k = 4;
constexpr unsigned kShtSymtab = 2;
constexpr unsigned kShfExecinstr = 4;
constexpr unsigned kShtNobits = 8;
constexpr uint32_t kCfIsaMask = 0x0f;
constexpr uint32_t kCfFloat = 0x40;
constexpr int kMaxReports = 20;

struct CpuRule {
  const char *name;
  unsigned long mach;     // libopcodes machine of exactly this CPU
  unsigned isa_allowed;   // bit n set: e_flags ISA value n is accepted
  bool float_allowed;     // objects may use the FPU
};

// ISA values of e_flags: 1 A without divide, 2 A, 3 A+, 4 B without USP, 5 B,
// 6 C, 7 C without divide.  An object built for a smaller ISA is fine.
constexpr CpuRule kCpuRules[] = {
    {"5206e", bfd_mach_mcf_isa_a_mac, (1u << 1) | (1u << 2), false},
    {"5208", bfd_mach_mcf_isa_aplus_emac, (1u << 1) | (1u << 2) | (1u << 3), false},
    {"5475", bfd_mach_mcf_isa_b_float_emac, (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5), true},
};

const char *const kIsaNames[] = {"none", "A (no divide)", "A", "A+", "B (no USP)", "B", "C", "C (no divide)"};

int g_failures = 0;

void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *fmt, ...)
{
  if (g_failures++ >= kMaxReports)
    return;
  va_list ap;
  va_start(ap, fmt);
  std::fputs("zorv-guest-check: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char *p)
{
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::optional<std::vector<unsigned char>> read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool is_elf32_m68k(const unsigned char *p, size_t size)
{
  return size >= 52 && std::memcmp(p, "\177ELF", 4) == 0 && p[4] == 1 && p[5] == 2 &&
         be16(p + 18) == kEmM68k;
}

// True when the ELF file has a non-empty executable section.  The assembler
// records the CPU in e_flags only for objects with code, so a data-only
// object (a table such as __clz_tab) carries none and needs none.
bool has_code(const unsigned char *p, size_t size)
{
  uint32_t shoff = be32(p + 32);
  unsigned shnum = be16(p + 48);
  if (be16(p + 46) != 40 || shoff + uint64_t(shnum) * 40 > size)
    return true;  // unreadable section table: treat as code, so the flags count
  for (unsigned i = 0; i < shnum; i++) {
    const unsigned char *s = p + shoff + i * 40;
    if ((be32(s + 8) & kShfExecinstr) && be32(s + 20) > 0)
      return true;
  }
  return false;
}

// Checks the e_flags of one ELF object (or the program itself).
void check_object_flags(const CpuRule &cpu, const std::string &what, const unsigned char *p,
                        size_t size)
{
  if (!is_elf32_m68k(p, size)) {
    fail("%s: not a 32-bit big-endian m68k ELF object", what.c_str());
    return;
  }
  uint32_t flags = be32(p + 36);
  unsigned isa = flags & kCfIsaMask;
  if (isa == 0 && !has_code(p, size))
    return;
  if (isa == 0) {
    fail("%s: not a ColdFire object (e_flags 0x%08x: 680x0 or CPU32 code)", what.c_str(), flags);
    return;
  }
  if (!(cpu.isa_allowed & (1u << isa)))
    fail("%s: ColdFire ISA %s is not available on the %s (e_flags 0x%08x)", what.c_str(),
         kIsaNames[isa], cpu.name, flags);
  if ((flags & kCfFloat) && !cpu.float_allowed)
    fail("%s: uses the FPU, which the %s lacks (e_flags 0x%08x)", what.c_str(), cpu.name, flags);
}

// Walks a Unix ar archive and checks every ELF member.  Non-ELF members are
// the symbol index and the long-name table.
void check_archive(const CpuRule &cpu, const std::string &path, const std::vector<unsigned char> &a)
{
  size_t off = 8;
  std::string long_names;
  while (off + 60 <= a.size()) {
    const char *hdr = reinterpret_cast<const char *>(&a[off]);
    std::string name(hdr, 16);
    size_t size = std::strtoul(std::string(hdr + 48, 10).c_str(), nullptr, 10);
    size_t data = off + 60;
    if (data + size > a.size()) {
      fail("%s: truncated archive", path.c_str());
      return;
    }
    if (name.rfind("// ", 0) == 0 || name.rfind("//", 0) == 0) {
      long_names.assign(reinterpret_cast<const char *>(&a[data]), size);
    } else if (name[0] == '/' && name[1] >= '0' && name[1] <= '9') {
      size_t at = std::strtoul(name.c_str() + 1, nullptr, 10);
      name = at < long_names.size() ? long_names.substr(at, long_names.find('/', at) - at) : "?";
    } else {
      name = name.substr(0, name.find('/'));
    }
    bool index = hdr[0] == '/' && (hdr[1] == ' ' || hdr[1] == '/');
    if (!index)
      check_object_flags(cpu, path + "(" + name + ")", &a[data], size);
    off = data + size + (size & 1);
  }
}

void check_input(const CpuRule &cpu, const std::string &path)
{
  auto bytes = read_file(path);
  if (!bytes) {
    fail("%s: cannot read linker input", path.c_str());
    return;
  }
  if (bytes->size() >= 8 && std::memcmp(bytes->data(), "!<arch>\n", 8) == 0)
    check_archive(cpu, path, *bytes);
  else
    check_object_flags(cpu, path, bytes->data(), bytes->size());
}

// The "LOAD <file>" lines of a GNU ld map name every object file and archive
// the link read.
std::vector<std::string> map_inputs(const std::string &map_path, bool &ok)
{
  std::vector<std::string> inputs;
  std::ifstream in(map_path);
  ok = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("LOAD ", 0) != 0)
      continue;
    std::string file = line.substr(5);
    if (file != "linker stubs")
      inputs.push_back(file);
  }
  return inputs;
}

struct Section {
  std::string name;
  uint32_t addr, offset, size;
};

struct Symbol {
  std::string name;
  uint32_t value, size;
};

struct TextSink {
  std::string text;
};

int sink_printf(void *stream, const char *fmt, ...)
{
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  static_cast<TextSink *>(stream)->text += buf;
  return n;
}

int sink_styled_printf(void *stream, enum disassembler_style, const char *fmt, ...)
{
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  static_cast<TextSink *>(stream)->text += buf;
  return n;
}

std::string locate(const std::vector<Symbol> &symbols, uint32_t addr)
{
  for (const Symbol &s : symbols)
    if (addr >= s.value && addr < s.value + (s.size ? s.size : 1)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "+0x%x", addr - s.value);
      return " (" + s.name + buf + ")";
    }
  return "";
}

// Decodes every executable section of the program with the CPU's decoder.
void check_program_code(const CpuRule &cpu, const std::string &path, const std::vector<unsigned char> &f)
{
  const unsigned char *h = f.data();
  uint32_t shoff = be32(h + 32);
  unsigned shentsize = be16(h + 46), shnum = be16(h + 48), shstrndx = be16(h + 50);
  if (shentsize != 40 || shoff + uint64_t(shnum) * 40 > f.size() || shstrndx >= shnum) {
    fail("%s: bad section header table", path.c_str());
    return;
  }
  auto sh = [&](unsigned i) { return h + shoff + i * 40; };
  auto in_file = [&](uint32_t off, uint32_t size) { return uint64_t(off) + size <= f.size(); };
  uint32_t strtab_off = be32(sh(shstrndx) + 16);
  std::vector<Section> text;
  std::vector<Symbol> symbols;
  for (unsigned i = 0; i < shnum; i++) {
    const unsigned char *s = sh(i);
    uint32_t type = be32(s + 4), flags = be32(s + 8), off = be32(s + 16), size = be32(s + 20);
    if (!in_file(off, type == kShtNobits ? 0 : size))
      continue;
    if ((flags & kShfExecinstr) && type != kShtNobits && size > 0)
      text.push_back({reinterpret_cast<const char *>(h + strtab_off + be32(s)), be32(s + 12), off, size});
    if (type == kShtSymtab && be32(s + 24) < shnum) {
      uint32_t names = be32(sh(be32(s + 24)) + 16);
      for (uint32_t o = 0; o + 16 <= size; o += 16) {
        const unsigned char *y = h + off + o;
        if ((y[12] & 15) == 2 /* function */)
          symbols.push_back({reinterpret_cast<const char *>(h + names + be32(y)), be32(y + 4), be32(y + 8)});
      }
    }
  }
  if (text.empty())
    fail("%s: no executable section", path.c_str());

  disassembler_ftype decode = disassembler(bfd_arch_m68k, true, cpu.mach, nullptr);
  if (!decode) {
    fail("libopcodes has no m68k decoder");
    return;
  }
  for (const Section &sec : text) {
    TextSink sink;
    disassemble_info info;
    init_disassemble_info(&info, &sink, sink_printf, sink_styled_printf);
    info.arch = bfd_arch_m68k;
    info.mach = cpu.mach;
    info.endian = BFD_ENDIAN_BIG;
    info.buffer = const_cast<bfd_byte *>(h + sec.offset);
    info.buffer_vma = sec.addr;
    info.buffer_length = sec.size;
    disassemble_init_for_target(&info);
    for (uint32_t pc = 0; pc < sec.size;) {
      sink.text.clear();
      int len = decode(sec.addr + pc, &info);
      bool undefined = len <= 0 || sink.text.rfind(".short", 0) == 0;
      if (undefined) {
        unsigned word = pc + 1 < sec.size ? be16(h + sec.offset + pc) : h[sec.offset + pc];
        fail("%s: %s: word 0x%04x at 0x%08x%s is not a %s instruction", path.c_str(), sec.name.c_str(),
             word, sec.addr + pc, locate(symbols, sec.addr + pc).c_str(), cpu.name);
        len = 2;
      }
      pc += static_cast<uint32_t>(len);
    }
  }
}

int usage()
{
  std::fputs("usage: zorv-guest-check --cpu 5206e|5208|5475 [--map LINK.map] PROGRAM\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv)
{
  const CpuRule *cpu = nullptr;
  std::string map, program;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--cpu" && i + 1 < argc) {
      std::string_view name = argv[++i];
      for (const CpuRule &r : kCpuRules)
        if (name == r.name)
          cpu = &r;
      if (!cpu) {
        std::fprintf(stderr, "zorv-guest-check: unknown CPU %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--map" && i + 1 < argc) {
      map = argv[++i];
    } else if (program.empty() && !a.empty() && a[0] != '-') {
      program = argv[i];
    } else {
      return usage();
    }
  }
  if (!cpu || program.empty())
    return usage();

  auto bytes = read_file(program);
  if (!bytes) {
    std::fprintf(stderr, "zorv-guest-check: cannot read %s\n", program.c_str());
    return 2;
  }
  check_object_flags(*cpu, program, bytes->data(), bytes->size());
  if (g_failures == 0)
    check_program_code(*cpu, program, *bytes);
  if (!map.empty()) {
    bool ok;
    std::vector<std::string> inputs = map_inputs(map, ok);
    if (!ok) {
      std::fprintf(stderr, "zorv-guest-check: cannot read %s\n", map.c_str());
      return 2;
    }
    if (inputs.empty())
      fail("%s: the map names no linker input", map.c_str());
    for (const std::string &in : inputs)
      check_input(*cpu, in);
  }
  if (g_failures > kMaxReports)
    std::fprintf(stderr, "zorv-guest-check: %d more problems not shown\n", g_failures - kMaxReports);
  return g_failures ? 1 : 0;
}
