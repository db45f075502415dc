#!/usr/bin/env python3
"""Generates the schema's record types, visitors and free functions.

Usage: gen-schema-code.py SCHEMA OUT_HEADER OUT_SOURCE
The format of SCHEMA is described at the top of schema.txt.
"""
import re
import sys

SCALARS = {
    'str': ('char *', 'visit_type_str'),
    'int': ('int64_t', 'visit_type_int'),
    'int32': ('int32_t', 'visit_type_int32'),
    'uint16': ('uint16_t', 'visit_type_uint16'),
    'uint32': ('uint32_t', 'visit_type_uint32'),
    'size': ('uint64_t', 'visit_type_size'),
    'bool': ('bool', 'visit_type_bool'),
}
# Keys that are not usable as C++ field names.
RESERVED = {'class', 'default', 'delete', 'new', 'operator', 'private', 'public', 'template',
            'this', 'union', 'register', 'auto', 'char', 'int', 'bool', 'long', 'short',
            'signed', 'unsigned', 'void', 'struct', 'typename', 'namespace', 'export'}


class Member:
    def __init__(self, key, optional, type_name, nested):
        self.key = key
        self.optional = optional
        self.type = type_name  # None for a nested anonymous structure
        self.nested = nested   # list of Member for a nested structure

    @property
    def field(self):
        name = self.key.replace('-', '_')
        return name + '_' if name in RESERVED else name


class Type:
    def __init__(self, name, members=None, kind_enum=None, cases=None):
        self.name = name
        self.members = members or []
        self.kind_enum = kind_enum  # set for a union
        self.cases = cases or []    # (case name, member type) of a union


def fail(lineno, text):
    sys.exit(f'schema line {lineno}: {text}')


def tokenize(text, lineno):
    tokens = re.findall(r'[A-Za-z0-9_-]+|[?{},]|\S', text)
    for t in tokens:
        if not re.fullmatch(r'[A-Za-z0-9_-]+|[?{},]', t):
            fail(lineno, f'unexpected {t!r}')
    return tokens


def parse_members(tokens, pos, lineno, closing):
    members = []
    while pos < len(tokens) and tokens[pos] != closing:
        key = tokens[pos]
        pos += 1
        optional = pos < len(tokens) and tokens[pos] == '?'
        if optional:
            pos += 1
        if pos >= len(tokens):
            fail(lineno, f'member {key} has no type')
        if tokens[pos] == '{':
            if optional:
                fail(lineno, f'nested structure {key} cannot be optional')
            nested, pos = parse_members(tokens, pos + 1, lineno, '}')
            if pos >= len(tokens):
                fail(lineno, f'nested structure {key} is not closed')
            members.append(Member(key, False, None, nested))
        else:
            members.append(Member(key, optional, tokens[pos], None))
        pos += 1
        if pos < len(tokens) and tokens[pos] == ',':
            pos += 1
    return members, pos


def parse_schema(path):
    types = []
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            head, _, body = line.partition(':')
            tokens = tokenize(body, lineno)
            m = re.fullmatch(r'union\s+(\w+)\((\w+)\)', head.strip())
            if m:
                cases = []
                for case in body.split(','):
                    parts = case.split()
                    if len(parts) != 2:
                        fail(lineno, f'bad union case {case!r}')
                    cases.append((parts[0], parts[1]))
                types.append(Type(m.group(1), kind_enum=m.group(2), cases=cases))
                continue
            if not re.fullmatch(r'\w+', head.strip()):
                fail(lineno, f'bad type name {head!r}')
            members, pos = parse_members(tokens, 0, lineno, None)
            if pos != len(tokens):
                fail(lineno, 'unbalanced braces')
            types.append(Type(head.strip(), members))
    names = {t.name for t in types}
    if len(names) != len(types):
        sys.exit('schema: a type is defined twice')
    return types, names


def field_ctype(type_name, records):
    if type_name in SCALARS:
        return SCALARS[type_name][0]
    if type_name in records or (type_name.endswith('List') and type_name[:-4] in records):
        return type_name + ' *'
    return type_name  # an enumeration


def visit_function(type_name):
    return SCALARS[type_name][1] if type_name in SCALARS else 'visit_type_' + type_name


def constant_prefix(enum_name):
    return re.sub(r'(?<=[a-z0-9])(?=[A-Z])', '_', enum_name).upper()


def gen_fields(members, records, indent):
    out = []
    for m in members:
        if m.type is None:
            out.append(f'{indent}{field_ctype_nested(m, records, indent)}')
            continue
        decl = field_ctype(m.type, records)
        if m.optional:
            out.append(f'{indent}bool has_{m.field};')
        out.append(f'{indent}{decl}{"" if decl.endswith("*") else " "}{m.field};')
    return out


def field_ctype_nested(m, records, indent):
    inner = gen_fields(m.nested, records, indent + '    ')
    return 'struct {\n' + '\n'.join(inner) + f'\n{indent}}} {m.field};'


def gen_header(types, records):
    out = ['// Generated from schema.txt by gen-schema-code.py: the schema\'s record types,',
           '// list types, visitors and free functions.',
           '#pragma once', '', '#include <cstdint>', '',
           '#include "util/error.h"', '#include "zapi/visitor.h"',
           '#include "zapi-schema/zapi-enums.h"', '', 'extern "C" {', '']
    for t in types:
        out.append(f'struct {t.name};')
        out.append(f'struct {t.name}List {{ {t.name} *value; {t.name}List *next; }};')
    out.append('')
    for t in types:
        out.append(f'struct {t.name} {{')
        if t.kind_enum:
            out.append(f'    {t.kind_enum} kind;')
            out.append('    union {')
            out.append('        void *data;')
            for case, member_type in t.cases:
                out.append(f'        {member_type} *{case.replace("-", "_")};')
            out.append('    };')
        else:
            out.extend(gen_fields(t.members, records, '    '))
        out.append('};')
    out.append('')
    for t in types:
        n = t.name
        out.append(f'void visit_type_{n}(Visitor *v, {n} **obj, const char *name, Error **errp);')
        out.append(f'void visit_type_{n}List(Visitor *v, {n}List **obj, const char *name, '
                   'Error **errp);')
        out.append(f'void zapi_free_{n}({n} *obj);')
        out.append(f'void zapi_free_{n}List({n}List *obj);')
    out.append('}')
    return '\n'.join(out) + '\n'


def gen_member_visits(members, path, errp, indent, depth):
    """Visits of members whose fields are (*obj)->path<field>, reporting to errp."""
    out = []
    for m in members:
        field = f'{path}{m.field}'
        flag = f'{path}has_{m.field}'
        if m.type is None:
            err = f'nested_err{depth}'
            inner_indent = indent + '        '
            out += [f'{indent}{{',
                    f'{indent}    Error *{err} = nullptr;',
                    f'{indent}    visit_start_struct(v, nullptr, "", "{m.key}", 0, &{err});',
                    f'{indent}    if ({err} == nullptr) {{',
                    f'{indent}        if (obj == nullptr || *obj != nullptr) {{']
            out += gen_member_visits(m.nested, field + '.', f'&{err}', inner_indent + '    ',
                                     depth + 1)
            out += [f'{inner_indent}    error_propagate({errp}, {err});',
                    f'{inner_indent}    {err} = nullptr;',
                    f'{inner_indent}}}',
                    f'{inner_indent}visit_end_struct(v, &{err});',
                    f'{indent}    }}',
                    f'{indent}    error_propagate({errp}, {err});',
                    f'{indent}}}']
            continue
        visit = (f'{visit_function(m.type)}(v, obj ? &(*obj)->{field} : nullptr, "{m.key}", '
                 f'{errp});')
        if m.optional:
            out += [f'{indent}visit_start_optional(v, obj ? &(*obj)->{flag} : nullptr, '
                    f'"{m.key}", {errp});',
                    f'{indent}if (obj != nullptr && (*obj)->{flag})',
                    f'{indent}    {visit}',
                    f'{indent}visit_end_optional(v, {errp});']
        else:
            out.append(f'{indent}{visit}')
    return out


def gen_union_body(t):
    prefix = constant_prefix(t.kind_enum)
    out = [f'            visit_type_{t.kind_enum}(v, &(*obj)->kind, "type", &err);',
           '            if (err == nullptr) {',
           '                switch ((*obj)->kind) {']
    for case, member_type in t.cases:
        constant = prefix + '_' + case.replace('-', '_').upper()
        out += [f'                case {constant}:',
                f'                    visit_type_{member_type}(v, &(*obj)->{case.replace("-", "_")}, '
                '"data", &err);',
                '                    break;']
    out += ['                default:',
            '                    abort();',
            '                }',
            '            }']
    out.append(f'static_assert({prefix}_MAX == {len(t.cases)}, '
               f'"every {t.kind_enum} value selects a member");')
    return out


def gen_source(types, header_name):
    out = ['// Generated from schema.txt by gen-schema-code.py.',
           f'#include "zapi-schema/{header_name}"', '', '#include <cstddef>', '#include <cstdlib>', '',
           '#include "zapi/dealloc-visitor.h"', '',
           'extern "C" {', '']
    for t in types:
        n = t.name
        out += [f'static_assert(sizeof({n}List) == sizeof(VisitListNode) &&',
                f'              offsetof({n}List, next) == offsetof(VisitListNode, next),',
                f'              "{n}List has the shape of a list node");', '']
        if t.kind_enum:
            body = gen_union_body(t)
            assertion = body.pop()
            out += [assertion, '',
                    f'void visit_type_{n}(Visitor *v, {n} **obj, const char *name, Error **errp)',
                    '{',
                    '    if (error_is_set(errp))',
                    '        return;',
                    '    Error *err = nullptr;',
                    f'    visit_start_struct(v, reinterpret_cast<void **>(obj), "{n}", name, '
                    f'sizeof({n}), &err);',
                    '    if (err == nullptr) {',
                    '        if (obj != nullptr && *obj != nullptr) {']
            out += body
        else:
            out += [f'static void visit_type_{n}_fields(Visitor *v, {n} **obj, Error **errp)',
                    '{']
            visits = gen_member_visits(t.members, '', 'errp', '    ', 1)
            out += visits if visits else ['    (void)v;', '    (void)obj;', '    (void)errp;']
            out += ['}', '',
                    f'void visit_type_{n}(Visitor *v, {n} **obj, const char *name, Error **errp)',
                    '{',
                    '    if (error_is_set(errp))',
                    '        return;',
                    '    Error *err = nullptr;',
                    f'    visit_start_struct(v, reinterpret_cast<void **>(obj), "{n}", name, '
                    f'sizeof({n}), &err);',
                    '    if (err == nullptr) {',
                    '        if (obj == nullptr || *obj != nullptr) {',
                    f'            visit_type_{n}_fields(v, obj, &err);']
        out += ['            error_propagate(errp, err);',
                '            err = nullptr;',
                '        }',
                '        visit_end_struct(v, &err);',
                '    }',
                '    error_propagate(errp, err);',
                '}', '',
                f'void visit_type_{n}List(Visitor *v, {n}List **obj, const char *name, '
                'Error **errp)',
                '{',
                '    if (error_is_set(errp))',
                '        return;',
                '    Error *err = nullptr;',
                '    visit_start_list(v, name, &err);',
                '    if (err == nullptr) {',
                '        VisitListNode **position = reinterpret_cast<VisitListNode **>(obj);',
                '        VisitListNode *node;',
                '        while ((node = visit_next_list(v, position, &err)) != nullptr) {',
                f'            visit_type_{n}(v, &reinterpret_cast<{n}List *>(node)->value, '
                'nullptr, &err);',
                '            position = &node;',
                '        }',
                '        error_propagate(errp, err);',
                '        err = nullptr;',
                '        visit_end_list(v, &err);',
                '    }',
                '    error_propagate(errp, err);',
                '}', '']
        for suffix in ('', 'List'):
            out += [f'void zapi_free_{n}{suffix}({n}{suffix} *obj)',
                    '{',
                    '    if (obj == nullptr)',
                    '        return;',
                    '    ZapiDeallocVisitor *dv = zapi_dealloc_visitor_new();',
                    f'    visit_type_{n}{suffix}(zapi_dealloc_get_visitor(dv), &obj, nullptr, '
                    'nullptr);',
                    '    zapi_dealloc_visitor_cleanup(dv);',
                    '}', '']
    out.append('}')
    return '\n'.join(out) + '\n'


def check_member_types(types, records):
    def check(members, owner):
        for m in members:
            if m.type is None:
                check(m.nested, owner)
            elif m.type.endswith('List') and m.type[:-4] not in records:
                sys.exit(f'schema: {owner}.{m.key}: no element type for {m.type}')
    for t in types:
        check(t.members, t.name)
        for _, member_type in t.cases:
            if member_type not in records:
                sys.exit(f'schema: {t.name}: unknown member type {member_type}')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    types, records = parse_schema(sys.argv[1])
    check_member_types(types, records)
    header_name = sys.argv[2].rsplit('/', 1)[-1]
    with open(sys.argv[2], 'w') as f:
        f.write(gen_header(types, records))
    with open(sys.argv[3], 'w') as f:
        f.write(gen_source(types, header_name))


if __name__ == '__main__':
    main()
