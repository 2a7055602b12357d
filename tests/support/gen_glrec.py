#!/usr/bin/env python3
"""Writes the recording OpenGL used by the unit tests.

Every GL 1.x function of <GL/gl.h> and every GLU function gets a definition
with its real name that records the call; every function of <GL/glext.h> gets a
recording stand-in reachable by name through glrec::procAddress, the way the
engine fetches extension entry points.
"""
import re
import sys

inc = sys.argv[1]
out = sys.argv[2]

def protos(path, entry, prefix):
    text = open(path).read()
    pat = r'GLAPI\s+([\w\s\*]+?)\s*' + entry + r'\s+(' + prefix + r'\w+)\s*\(([^)]*)\)\s*;'
    return re.findall(pat, text)

core = protos(inc + '/GL/gl.h', 'GLAPIENTRY', 'gl')
glu = protos(inc + '/GL/glu.h', 'GLAPIENTRY', 'glu')
ext = protos(inc + '/GL/glext.h', 'APIENTRY', 'gl')

FLOATS = {'GLfloat', 'GLdouble', 'GLclampf', 'GLclampd'}
ENUMS = {'GLenum', 'GLbitfield'}
INTS = {'GLint', 'GLuint', 'GLsizei', 'GLboolean', 'GLubyte', 'GLbyte', 'GLshort', 'GLushort',
        'GLsizeiptr', 'GLintptr', 'GLint64', 'GLuint64', 'GLint64EXT', 'GLuint64EXT', 'GLhandleARB',
        'GLchar', 'GLcharARB', 'GLsizeiptrARB', 'GLintptrARB', 'GLhalfNV', 'GLfixed', 'GLclampx',
        'GLvdpauSurfaceNV', 'GLuint64', 'int', 'unsigned int', 'GLhalf'}
SPECIAL = {'glGetString', 'glGetIntegerv', 'glGenTextures', 'glGenProgramsARB', 'glGetError',
           'gluErrorString', 'glIsEnabled', 'glGetFloatv', 'gluBuild2DMipmaps', 'glGenLists'}

def parse_params(p):
    p = p.strip()
    if p in ('', 'void'):
        return []
    res = []
    for i, part in enumerate(p.split(',')):
        part = ' '.join(part.split())
        m = re.match(r'(.*?)(\w+)\s*(\[\d*\])?$', part)
        if m and m.group(1).strip() and not m.group(3):
            typ, name = m.group(1).strip(), m.group(2)
        elif m and m.group(3):
            typ, name = m.group(1).strip() + ' *', m.group(2)
            part = typ + ' ' + name
        else:
            typ, name = part, 'a%d' % i
            part = part + ' ' + name
        base = typ.replace('const', '').strip()
        if '*' in typ:
            kind = 'p'
        elif base in FLOATS:
            kind = 'f'
        elif base in ENUMS:
            kind = 'e'
        elif base in INTS:
            kind = 'i'
        else:
            kind = 'x'
        res.append((typ, 'p_' + name, kind))
    return res

def vec_count(fname):
    if re.search(r'Matrix[fd](ARB)?$', fname):
        return 16
    m = re.match(r'gl\w*?([1-4])(f|d|i|s|ub|b|ui|us)v(ARB|EXT)?$', fname)
    if m:
        return int(m.group(1))
    return 0

def gen(ret, name, params, static):
    ps = parse_params(params)
    decl = ', '.join('%s %s' % (t, n) for t, n, k in ps) or 'void'
    ret = ' '.join(ret.split())
    lines = []
    head = ('static %s GLAPIENTRY rec_%s(%s)' % (ret, name, decl)) if static else \
           ('extern "C" %s GLAPIENTRY %s(%s)' % (ret, name, decl))
    lines.append(head + ' {')
    # Nobody looks: skip formatting the arguments (fuzzers run millions of calls).
    lines.append('  if (glrec::listening()) {')
    lines.append('  glrec::Call c_; c_.name = "%s";' % name)
    vc = vec_count(name)
    for t, n, k in ps:
        if k == 'p':
            base = t.replace('const', '').replace('*', '').strip()
            if vc and base in ('GLfloat', 'GLdouble', 'GLint', 'GLshort', 'GLubyte', 'GLuint'):
                lines.append('  glrec::addVec(c_, %s, %d);' % (n, vc))
            elif name in ('glLightfv', 'glMaterialfv', 'glTexEnvfv', 'glTexGenfv', 'glFogfv',
                          'glLightModelfv', 'glTexParameterfv', 'glLightiv', 'glMaterialiv',
                          'glTexEnviv', 'glTexGeniv', 'glTexGendv'):
                lines.append('  glrec::addVec(c_, %s, glrec::paramCount(p_pname));' % n)
            else:
                lines.append('  glrec::addPtr(c_, (const void*)%s);' % n)
        elif k == 'f':
            lines.append('  glrec::addFloat(c_, (double)%s);' % n)
        elif k == 'e':
            lines.append('  glrec::addEnum(c_, (unsigned)%s);' % n)
        elif k == 'i':
            lines.append('  glrec::addInt(c_, (long long)%s);' % n)
        else:
            lines.append('  glrec::addPtr(c_, nullptr); (void)%s;' % n)
    lines.append('  glrec::record(std::move(c_));')
    lines.append('  }')
    if name in SPECIAL:
        lines.append('  return glrec::special_%s(%s);' % (name, ', '.join(n for t, n, k in ps)))
    elif ret != 'void':
        lines.append('  return %s{};' % ret.replace('const ', '').replace('*', '*') if '*' not in ret else '  return nullptr;')
    lines.append('}')
    return '\n'.join(lines)

seen = set()
body = []
table = []
kinds = []
for ret, name, params in core + glu:
    if name in seen:
        continue
    seen.add(name)
    body.append(gen(ret, name, params, False))
    kinds.append((name, ''.join(k for t, n, k in parse_params(params))))
    if not name.startswith('glu'):
        table.append((name, name))
for ret, name, params in ext:
    if name in seen:
        continue
    seen.add(name)
    body.append(gen(ret, name, params, True))
    kinds.append((name, ''.join(k for t, n, k in parse_params(params))))
    table.append((name, 'rec_' + name))

with open(out, 'w') as f:
    f.write('// Generated by gen_glrec.py: do not edit.\n')
    f.write('#include "tests/support/GlRecorder.h"\n#include <algorithm>\n#include <cstring>\n#include <utility>\n\n')
    f.write('#if defined(__GNUC__)\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n#endif\n\n')
    f.write('\n\n'.join(body))
    # Both tables in strcmp order: a lookup is a binary search (the engine
    # asks for every entry point it knows at each start).
    table.sort(key=lambda e: e[0].encode())
    kinds.sort(key=lambda e: e[0].encode())
    f.write('\n\nnamespace glrec {\nstruct ProcEntry { const char* name; void (*fn)(); };\n')
    f.write('static const ProcEntry kProcs[] = {\n')
    for n, fn in table:
        f.write('  {"%s", reinterpret_cast<void (*)()>(&%s)},\n' % (n, fn))
    f.write('};\n')
    f.write('struct KindEntry { const char* name; const char* kinds; };\nstatic const KindEntry kKinds[] = {\n')
    for n, k in kinds:
        f.write('  {"%s", "%s"},\n' % (n, k))
    f.write('};\n')
    f.write('template <class E, size_t N>\nstatic const E* findEntry(const E (&table)[N], const char* name) {\n'
            '  const E* e = std::lower_bound(table, table + N, name,\n'
            '      [](const E& a, const char* b) { return std::strcmp(a.name, b) < 0; });\n'
            '  return e != table + N && std::strcmp(e->name, name) == 0 ? e : nullptr;\n}\n')
    f.write('const char* kindsOf(const char* name) {\n  const KindEntry* e = findEntry(kKinds, name);\n'
            '  return e ? e->kinds : "";\n}\n')
    f.write('void* procAddressRaw(const char* name) {\n  const ProcEntry* e = findEntry(kProcs, name);\n'
            '  return e ? reinterpret_cast<void*>(e->fn) : nullptr;\n}\n}\n')
