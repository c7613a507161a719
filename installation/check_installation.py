#!/usr/bin/env python3
"""Checks a laid-out sample installation against the rules its readers hold it to.

  check_installation.py DIR [DATAFILE_TOOL]

DIR is the layout of the build (page, local.jp, data, file, tlvn.exe, expected/data).
DATAFILE_TOOL, when given, is the independent data file tool; every data file must then
be exactly its canonical form. Prints one line per fault and exits 1 when there is any.
"""
import importlib.util
import os
import re
import sys

TEMPLATE_LINE_MAX = 5119      # bytes, the line feed included
CATALOG_LINE_MAX = 511
CATALOG_KEY_MAX = 31
CATALOG_VALUE_MAX = 255
MESSAGE_TEXT_MAX = 510

CONVERTER_TEMPLATES = ['cv42xindex.html', 'cv42xconvert.html', 'cv42xfinish.html',
                       'cv42xresult.html', 'cv42xerror.html']
COMMON_TEMPLATES = ['xcommsg.html', 'xcommsgnomenu.html', 'xcomsetmsg.html', 'xcomconfirm.html',
                    'xcomsetconfirm.html', 'xcomsubwindowhelp.html', 'xcomsubwinlink.html']
SUBWINDOW_TEMPLATES = ['xcomsubwindowhelp.html', 'xcomsubwinlink.html']

# Template variables by who fills them: the page display, the chrome filter after the
# centre line, the converter pages, the message and confirmation pages, the sub-windows.
PAGE_VARS = {'officename', 'constname', 'images', 'cginame', '_form', 'cmd', 'mainmodule', 'lc',
             'lcs', 'submenulink', 'imgline', 'imgtitle', 'alttitle', 'imgcolordir', 'dcolor',
             'lcolor', 'fontcolor', 'back1', 'back2', 'back3', 'adminmenu', 'copyright'}
# The converter pages' texts of the run's steps.
STEP_VARS = {'kindlist', 'kindnames', 'rerunnote'}
VARS = {
    'cv42xindex.html': PAGE_VARS | STEP_VARS,
    'cv42xconvert.html': PAGE_VARS | STEP_VARS | {'sts'},
    'cv42xfinish.html': PAGE_VARS | STEP_VARS,
    'cv42xresult.html': PAGE_VARS | STEP_VARS | {'sts'},
    'cv42xerror.html': PAGE_VARS | {'msg', 'msgadd', 'msgtitle'},
    'xcommsg.html': PAGE_VARS | {'msg', 'msgadd', 'msgtitle', 'back', 's_ok'},
    'xcommsgnomenu.html': PAGE_VARS | {'msg', 'msgadd', 'msgtitle', 'back', 's_ok'},
    'xcomsetmsg.html': PAGE_VARS | {'msg', 'msgadd', 'msgtitle', 'back', 's_ok', 'modulename'},
    'xcomconfirm.html': PAGE_VARS | {'msg', 'msgadd', 's_cancel'},
    'xcomsetconfirm.html': PAGE_VARS | {'msg', 'msgadd', 's_cancel', 'modulename'},
    'xcomsubwindowhelp.html': {'images', 'cginame', 'imgcolordir', 'dcolor', 'lcolor',
                               'fontcolor', 'constname', 'submenulink'},
    'xcomsubwinlink.html': {'images', 'cginame', 'imgcolordir', 'dcolor', 'lcolor', 'fontcolor',
                            'constname', 'submenulink'},
}
CALLBACKS = {
    'cv42xerror.html': {'funcmenubtn'},
    'xcommsg.html': {'funclist', 'funcmenu'},
    'xcommsgnomenu.html': {'funclist'},
    'xcomsetmsg.html': {'funclist', 'funcmenu', 'funcselectmenu'},
    'xcomconfirm.html': {'funclist'},
    'xcomsetconfirm.html': {'funclist', 'funcmenu', 'funcselectmenu'},
    'xcomsubwinlink.html': {'funcswlist'},
}
# Fields a converter page's form must carry (by NAME, compared without regard to case).
FIELDS = {
    'cv42xconvert.html': {'cmd', 'lc', 'lcs', 's_ok', 's_cancel', 'id'},
    'cv42xfinish.html': {'cmd', 'lc', 'lcs', 's_ok', 's_cancel'},
    'cv42xresult.html': {'cmd', 'lc', 'lcs'},
    'cv42xindex.html': {'page'},
    'cv42xerror.html': {'page'},
}

COM_KEYS = [
    'comxmetacharset', 'comxconstname', 'comxpagefontface', 'comxtitle', 'comxtitleerror',
    'comxtitlewarning', 'comxback', 'comxbacknojava', 'comxbtnok', 'comxs_cancel',
    'comwindowclose', 'comxhelp', 'comxsubwindow', 'comxsubwinhide', 'comxsubwinlink',
    'comxwlinkdown', 'comxwlinkup', 'comxwlinkleft', 'comxwlinkwright', 'comxwlinkopen',
    'comfootadmin', 'comxmenu', 'comxdmnorgmenu', 'comxnmngo', 'comxlogout', 'comxsetprivate',
    'comxdmntoday', 'comxpeltoshort', 'comxsearch', 'comxsearchall', 'comxselect',
    'comxsrchseparet', 'comxsearchotherurl', 'comxmemoplace', 'comxmemoplacein',
    'comxmemoplaceout', 'comxmemoplaceleave', 'comxmemoplacemod', 'comxdmntag',
    'comxdmntagother', 'comxdmntagsame', 'comxsettagpopup', 'comxsettagpopdown',
    'comxtagwinstyle', 'comdatanothing', 'comxallselect', 'comnoattach', 'comxvalflag',
    'comtimeymd2', 'comxtimesymd2', 'comtimemd2', 'comtimehm2', 'comxtimeymdwhm2',
    'comweeksunday', 'comweekmonday', 'comweektuesday', 'comweekwednesday', 'comweekthursday',
    'comweekfriday', 'comweeksaturday', 'comweeksun', 'comweekmon', 'comweektue', 'comweekwed',
    'comweekthu', 'comweekfri', 'comweeksat']
# Codes that a request of the converter can bring to its error or result page.
MESSAGE_CODES = [
    -1, -2, -3, -10, -11, -52, -54, -55, -56, -57, -58, -62, -63, -70, -71, -73, -99, -101,
    -102, -103, -104, -108, -109, -110, -111, -114, -119, -120, -121, -1071, -1073, -2157, -10000,
    -10006, -10007, -11000, -11001, -11002, -11010, -11011, -11012, -11013, -13002, -13004,
    -13005, -13006, -13007, -13009, -30000, -30001, -30002, -2000001]
CONVERTER_CODES = [-100001, -100002, -100003, -100004, -100005, -100006, -100007]

faults = []


def fault(path, text):
    faults.append(f'{path}: {text}')


def read_text_file(path):
    """The file's lines as bytes without CR LF, after checking the encoding and line ends."""
    data = open(path, 'rb').read()
    try:
        data.decode('cp932')
    except UnicodeDecodeError as e:
        fault(path, f'not CP932 at byte {e.start}')
    if data and not data.endswith(b'\r\n'):
        fault(path, 'does not end with CR LF')
    if data.count(b'\n') != data.count(b'\r\n') or data.count(b'\r') != data.count(b'\r\n'):
        fault(path, 'a line end that is not CR LF')
    return data.split(b'\r\n')[:-1] if data.endswith(b'\r\n') else data.split(b'\r\n')


def check_template(path, name):
    lines = read_text_file(path)
    text_lines = [ln.decode('cp932', 'replace') for ln in lines]
    for i, line in enumerate(lines, 1):
        if len(line) + 1 > TEMPLATE_LINE_MAX:
            fault(path, f'line {i} is longer than {TEMPLATE_LINE_MAX} bytes')
    for i, line in enumerate(text_lines, 1):
        for var in re.findall(r'\$([^$]*)\$', line):
            if var.lower() not in VARS[name]:
                fault(path, f'line {i}: ${var}$ is no variable of this page')
        for func in re.findall(r'<!--(func[^-]*)-->', line, re.I):
            if func.lower() not in CALLBACKS.get(name, set()):
                fault(path, f'line {i}: <!--{func}--> is no callback of this page')
        if re.search(r'charset', line, re.I) and '<META' in line.upper():
            fault(path, f'line {i}: the chrome filter writes the charset line itself')
    if name in SUBWINDOW_TEMPLATES:
        return
    upper = [ln.upper() for ln in text_lines]
    title = next((i for i, ln in enumerate(upper) if '<TITLE' in ln), None)
    head_end = next((i for i, ln in enumerate(upper) if '</HEAD' in ln), None)
    form = next((i for i, ln in enumerate(upper) if '<FORM ' in ln), None)
    centre = next((i for i, ln in enumerate(upper) if '<CENTER' in ln), None)
    if title is None or head_end is None or title >= head_end:
        fault(path, 'needs a TITLE line before the "</HEAD" line (the charset line goes before it)')
    if form is None or centre is None or centre < form:
        fault(path, 'needs a "<FORM " line and after it a "<CENTER" line')
        return
    for i, ln in enumerate(text_lines):
        if '$copyright$' in ln.lower() and i <= centre:
            fault(path, f'line {i + 1}: $copyright$ is filled only after the centre line')
        # The full-width rewrite writes the text before the width unprocessed.
        if i > centre + 1 and re.search(r'<TABLE ', ln, re.I) and '780' in ln:
            if '$' in ln[:ln.index('780')] or '<' in ln[1:ln.index('780')]:
                fault(path, f'line {i + 1}: only the table tag may stand before its width')
    if 'funcsubwindow' in ''.join(text_lines).lower():
        fault(path, 'carries a sub-window callback')
    names = {n.lower() for n in re.findall(r'<(?:INPUT|SELECT|TEXTAREA)\s[^>]*name="([^"]*)"',
                                           '\n'.join(text_lines), re.I)}
    for field in FIELDS.get(name, ()):
        if field not in names:
            fault(path, f'has no field "{field}"')


def check_catalog(path):
    keys = {}
    for i, line in enumerate(read_text_file(path), 1):
        if len(line) + 1 > CATALOG_LINE_MAX:
            fault(path, f'line {i} is longer than {CATALOG_LINE_MAX} bytes')
        if not line or line.startswith(b'#'):
            continue
        m = re.match(rb'[ \t]*([^ \t]+)[ \t]*(.*)$', line)
        key, value = m.group(1), m.group(2)
        if b'\t' in value:
            fault(path, f'line {i}: a tab would end the text early')
        if len(key) > CATALOG_KEY_MAX or len(value) > CATALOG_VALUE_MAX:
            fault(path, f'line {i}: key or text too long')
        if key.lower() in keys:
            fault(path, f'line {i}: key {key.decode()} repeated (the first one wins)')
        keys[key.lower()] = value
    for key in COM_KEYS:
        if key.encode() not in keys:
            fault(path, f'no key {key}')
        elif not keys[key.encode()] or keys[key.encode()].startswith(b'#'):
            fault(path, f'key {key} has an empty text')
    if keys.get(b'comxmetacharset') != b'Shift_JIS':
        fault(path, 'comxmetacharset must name the charset the files are in')
    for key in (b'comtimeymd2', b'comxtimesymd2', b'comtimemd2', b'comtimehm2'):
        if len(keys.get(key, b'')) > 12:  # formatted into 16 bytes
            fault(path, f'{key.decode()} formats to more than 15 bytes')


def check_messages(path):
    numbers = set()
    for i, line in enumerate(read_text_file(path), 1):
        if len(line) + 1 > CATALOG_LINE_MAX:
            fault(path, f'line {i} is longer than {CATALOG_LINE_MAX} bytes')
        if line.startswith(b'#'):
            continue
        m = re.match(rb'(-?[0-9]+)[ \t]+(W[ \t]+)?([^\t]*)$', line)
        if not m:
            fault(path, f'line {i}: not a number, an optional W and a text')
            continue
        number = int(m.group(1))
        if number in numbers:
            fault(path, f'line {i}: number {number} repeated')
        numbers.add(number)
        if not m.group(3) or len(m.group(3)) > MESSAGE_TEXT_MAX:
            fault(path, f'line {i}: empty or too long text')
    for number in MESSAGE_CODES:
        if number not in numbers:
            fault(path, f'no text for {number}')
    for number in CONVERTER_CODES:
        if number in numbers:
            fault(path, f'{number} is the program\'s own text, not the catalog\'s')


def parse_data_file(path):
    """The records as (id, fields, sub-object names); faults for lines the writer would not write."""
    records = []
    record = None
    sub = None
    for i, line in enumerate(read_text_file(path), 1):
        if record is None:
            words = line.split(b' ')
            if len(words) != 2 or words[0] != b'object' or not words[1]:
                fault(path, f'line {i}: outside a record, expected "object" and an id')
                continue
            record = (words[1].decode(), [], [])
        elif line == b'end':
            if sub is not None:
                sub = None
            else:
                records.append(record)
                record = None
        elif line.startswith(b'object '):
            sub = line[7:].decode('cp932')
            record[2].append(sub)
        elif sub is not None:
            if not line.startswith(b'_item='):
                fault(path, f'line {i}: a list item is written as "_item="')
        elif record[2]:
            fault(path, f'line {i}: a field after a list sub-object')
        elif line.startswith(b'\t'):
            if not record[1]:
                fault(path, f'line {i}: a continuation line before any field')
        elif b'=' not in line:
            fault(path, f'line {i}: a field line without "="')
        else:
            key, value = line.split(b'=', 1)
            record[1].append((key.decode('cp932'), value.decode('cp932', 'replace')))
    if record is not None:
        fault(path, 'the last record is not closed by "end"')
    if not records:
        fault(path, 'holds no record (a reader takes it for a missing file)')
    return records


def check_data_dir(data, tool):
    files = {}
    for dirpath, _, names in os.walk(data):
        for n in names:
            path = os.path.join(dirpath, n)
            rel = os.path.relpath(path, data)
            files[rel] = parse_data_file(path)
            if tool:
                raw = open(path, 'rb').read()
                if tool.write(tool.read(raw)) != raw:
                    fault(path, 'differs from its canonical form (datafile.py canon)')
    for rel, records in files.items():
        m = re.fullmatch(r'(user|group)/([0-9]+)/info', rel)
        if m and [r[0] for r in records] != [m.group(2)]:
            fault(os.path.join(data, rel), f'must hold exactly record {m.group(2)}')
        elif not m and records and records[0][0] != '1':
            fault(os.path.join(data, rel), 'a single-record file holds record 1')
    for index, member in (('user/index', 'user/%s/info'), ('group/index', 'group/%s/info')):
        if index not in files:
            continue
        fields = files[index][0][1]
        if not fields or fields[0][0] != '_lastid':
            fault(os.path.join(data, index), 'an index begins with _lastid')
        for key, value in fields[1:]:
            if key != '_item' or (member % value) not in files:
                fault(os.path.join(data, index), f'member {value} has no file {member % value}')
    if not os.path.isdir(os.path.join(data, 'tmp')):
        fault(data, 'has no temporary directory tmp')
    return set(files)


def load_datafile_tool(path):
    """The independent data file tool as a module: its check is write(read(data)) == data."""
    sys.dont_write_bytecode = True  # leave the tool's folder as it is
    spec = importlib.util.spec_from_file_location('datafile', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    root = argv[1]
    tool = load_datafile_tool(argv[2]) if len(argv) == 3 else None
    page = os.path.join(root, 'page')
    for name in CONVERTER_TEMPLATES + COMMON_TEMPLATES:
        path = os.path.join(page, name)
        if os.path.isfile(path):
            check_template(path, name)
        else:
            fault(path, 'missing')
    check_catalog(os.path.join(root, 'local.jp', 'com'))
    check_messages(os.path.join(root, 'local.jp', 'message'))
    before = check_data_dir(os.path.join(root, 'data'), tool)
    after = check_data_dir(os.path.join(root, 'expected', 'data'), tool)
    if not before <= after:
        fault(os.path.join(root, 'expected', 'data'), 'a conversion deletes no file')
    for entry in ('file',):
        if not os.path.isdir(os.path.join(root, entry)):
            fault(os.path.join(root, entry), 'missing directory')
    portal = os.path.join(root, 'tlvn.exe')
    if not os.path.isfile(portal) or os.path.getsize(portal) != 0:
        fault(portal, 'the portal program stand-in must be an empty file')
    for f in faults:
        print(f)
    print(f'{len(faults)} faults in {root}')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
