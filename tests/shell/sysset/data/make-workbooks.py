#!/usr/bin/python3
"""Writes the workbooks of the import tests into the folder given as the first argument.

persons-openpyxl.xlsx, persons-xlsxwriter.xlsx, persons.xls (xlwt): the same numbered person
sheet (three heading rows, then persons from row 4), each with what its writer does its own way:
openpyxl writes inline strings and absolute sheet paths, xlsxwriter shared strings, a formula
with its stored result and a date format, xlwt the old binary format.
cells.xlsx: a package written by hand: sheets listed out of package order, an empty shared
string between two others, a phonetic run, a 1904 date system and cells without references.
hostile-strings.xlsx (shared strings unpacking to 1 GiB), hostile-rows.xlsx (1,048,576 rows
reaching column BL), hostile-charref.xlsx (a character reference past U+10FFFF), hostile-lying.xlsx (100 MiB of
shared strings recorded as 100 bytes), far-row.xlsx (a cell in row 65537).
chart-first.xlsx (openpyxl): a person sheet behind a chart sheet. empty-values.xlsx: a person
sheet written by hand whose mobile numbers are number cells with an empty value (<v></v>, <v/>).
With a second argument "persons", only the three person workbooks; with "imports", only
chart-first.xlsx and empty-values.xlsx. With "bench N", only bench-openpyxl.xlsx and bench-xlsxwriter.xlsx with N
unnumbered persons (rows from 4) and bench.csv with the same rows as LOAD DATA reads them, with a
person number and an id after them.
"""
import datetime
import os
import sys
import zipfile

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

HEADINGS = [["人员导入"], ["编号", "类别", "姓名", "手机号码"], ["说明"]]
# The headings of the unnumbered layout, whose first column is the category.
UNNUMBERED_HEADINGS = [["人员导入"], ["类别", "姓名", "手机号码"], ["说明"]]


def person(no, name, mobile, id_no, c1=None):
    # numbered layout: 19 columns; None is a blank cell
    return [no, "01", name, mobile, None, "马洛克斯会务", "经理", "a@example.cn", "A-" + no,
            id_no, "北京", "备注", "李四", "00", "男", c1, None, None, None]


PERSONS = [
    person("T9001", "O'Brien \"张\"", 13800138000, "11010519491231002X", "第一行\n第二行"),
    person("T9002", "欧阳秀英", "13800138002", 110101196410160053),  # number cell: refused
    person("T9003", "𠮷野家", "13800138003", "110101196410160053"),
    person("T9004", "校验位错", "13800138004", "110101196410160054"),  # imported with a warning
]


def write_openpyxl(path):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    for row in HEADINGS + PERSONS:
        sheet.append(row)
    book.create_sheet("second").append(["never read"])
    book.save(path)


def write_xlsxwriter(path):
    import xlsxwriter
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet()
    date = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    for r, row in enumerate(HEADINGS + PERSONS):
        for c, value in enumerate(row):
            if value is not None:
                sheet.write(r, c, value)
    # The person number of the last row is a formula with its stored result, its c1 a date,
    # and its c2 a formula whose stored result is a number.
    sheet.write_formula(6, 0, '="T"&"9004"', None, "T9004")
    sheet.write_datetime(6, 15, datetime.datetime(2026, 3, 4, 8, 30, 5), date)
    sheet.write_formula(6, 16, "=40+2", None, 42)
    book.add_worksheet("second").write(0, 0, "never read")
    book.close()


def write_xlwt(path):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("persons")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    for r, row in enumerate(HEADINGS + PERSONS):
        for c, value in enumerate(row):
            if value is not None:
                sheet.write(r, c, value)
    sheet.write(6, 15, datetime.date(2026, 3, 4), date)
    book.add_sheet("second").write(0, 0, "never read")
    book.save(path)


# Texts that libfreexl 1.0.6 cannot read: an empty shared string between two others, and shared
# strings longer than one record (8,224 bytes), in 8-bit and in 16-bit characters, which go on
# in CONTINUE records.
LONG_LATIN = "".join("%05d," % i for i in range(2000))
LONG_WIDE = "".join("会议签到处"[i % 5] for i in range(6000))


def write_xlwt_texts(path):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("texts")
    sheet.write(0, 0, "A")
    sheet.row(0).set_cell_text(1, "")
    sheet.write(0, 2, "B")
    sheet.write(1, 0, LONG_LATIN)
    sheet.write(1, 1, "after")
    sheet.write(2, 0, LONG_WIDE)
    sheet.write(2, 1, "末")
    sheet.write(3, 0, 1.5)
    sheet.write(3, 1, True)
    sheet.write(3, 2, -1234567)
    sheet.write(3, 3, datetime.datetime(2026, 3, 4, 8, 30, 5),
                xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss"))
    book.save(path)


def package(path, parts, compress=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compress) as z:
        for name, data in parts.items():
            if callable(data):
                with z.open(name, "w", force_zip64=True) as out:
                    data(out)
            else:
                z.writestr(name, data)


NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="' + REL + 'officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>')


def book_parts(sheet_xml, strings_xml=None, extra_sheet=True):
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId9" Type="' + REL + 'worksheet" Target="worksheets/other.xml"/>'
            '<Relationship Id="rId2" Type="' + REL + 'worksheet" Target="/xl/worksheets/first.xml"/>'
            '<Relationship Id="rId3" Type="' + REL + 'styles" Target="styles.xml"/>')
    if strings_xml is not None:
        rels += '<Relationship Id="rId4" Type="' + REL + 'sharedStrings" Target="sharedStrings.xml"/>'
    rels += '</Relationships>'
    parts = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": PKG_RELS,
        "xl/workbook.xml": '<workbook ' + NS + '><workbookPr date1904="1"/><sheets>'
                           '<sheet name="first" sheetId="2" r:id="rId2"/>'
                           '<sheet name="other" sheetId="1" r:id="rId9"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": rels,
        "xl/styles.xml": '<styleSheet ' + NS + '><numFmts count="1">'
                         '<numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts>'
                         '<cellStyleXfs count="1"><xf numFmtId="22"/></cellStyleXfs>'
                         '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="20"/></cellXfs>'
                         '</styleSheet>',
        "xl/worksheets/other.xml": '<worksheet ' + NS + '><sheetData><row r="1"><c r="A1" t="inlineStr">'
                                   '<is><t>other</t></is></c></row></sheetData></worksheet>',
        "xl/worksheets/first.xml": sheet_xml,
    }
    if strings_xml is not None:
        parts["xl/sharedStrings.xml"] = strings_xml
    return parts


def write_cells(path):
    strings = ('<sst ' + NS + '><si><t>A</t></si><si><t/></si><si/><si><t>B</t></si>'
               '<si><r><t>富</t></r><r><t xml:space="preserve">文本 </t></r><rPh sb="0" eb="1"><t>フ</t></rPh></si>'
               '</sst>')
    sheet = ('<worksheet ' + NS + '><sheetData>'
             '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>'
             '<c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>4</v></c></row>'
             # cells without references follow on from the last one
             '<row r="3"><c t="b"><v>1</v></c><c><v>1.5</v></c><c r="E3"><f>1+1</f><v>2</v></c><c><f>A1</f></c>'
             '<c t="str"><f>"x"&amp;"y"</f><v>xy</v></c><c t="e"><v>#N/A</v></c></row>'
             '<row><c s="1"><v>0</v></c><c s="2"><v>0.75</v></c><c t="d"><v>2026-03-04T08:30:05Z</v></c>'
             '<c r="AH4"><v>99</v></c></row>'
             '</sheetData></worksheet>')
    package(path, book_parts(sheet, strings))


def write_hostile(folder):
    chunk = b"<si><t>" + b"x" * 1000 + b"</t></si>"
    header = ('<sst ' + NS + '>').encode()

    def bomb(out):
        out.write(header)
        block = chunk * 1024
        for _ in range(1024):  # 1 GiB
            out.write(block)
        out.write(b"</sst>")

    sheet = '<worksheet ' + NS + '><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>'
    package(os.path.join(folder, "hostile-strings.xlsx"), book_parts(sheet, bomb))

    def rows(out):
        out.write(('<worksheet ' + NS + '><sheetData>').encode())
        batch = []
        for r in range(1, 1048577):
            batch.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="BL%d"><v>1</v></c></row>' % (r, r, r, r))
            if len(batch) == 4096:
                out.write("".join(batch).encode())
                batch = []
        out.write(("".join(batch) + "</sheetData></worksheet>").encode())

    package(os.path.join(folder, "hostile-rows.xlsx"), book_parts(rows))
    far = ('<worksheet ' + NS + '><sheetData><row r="65537"><c r="A65537"><v>1</v></c></row>'
           '</sheetData></worksheet>')
    package(os.path.join(folder, "far-row.xlsx"), book_parts(far))
    # 100 MiB of shared strings whose recorded size says 100 bytes.
    lying = os.path.join(folder, "hostile-lying.xlsx")
    big = header + chunk * (100 * 1024) + b"</sst>"
    parts = book_parts(sheet, None)
    parts["xl/sharedStrings.xml"] = big
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        '</Relationships>', '<Relationship Id="rId4" Type="' + REL +
        'sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    package(lying, parts)
    data = bytearray(open(lying, "rb").read())
    for signature, at in ((b"PK\x01\x02", 24), (b"PK\x03\x04", 22)):
        start = 0
        while True:
            found = data.find(signature, start)
            if found < 0:
                break
            name_length = int.from_bytes(data[found + (28 if at == 24 else 26):][:2], "little")
            name_at = found + (46 if at == 24 else 30)
            if data[name_at:name_at + name_length] == b"xl/sharedStrings.xml":
                data[found + at:found + at + 4] = (100).to_bytes(4, "little")
            start = found + 4
    open(lying, "wb").write(bytes(data))
    strings = '<sst ' + NS + '><si><t>&#1114112;</t></si></sst>'
    package(os.path.join(folder, "hostile-charref.xlsx"), book_parts(sheet, strings))


def write_chart_first(path):
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "persons"
    for row in HEADINGS + [person("F2301", "图表后一", "13800002301", "110101196410160053", 1),
                           person("F2302", "图表后二", "13800002302", "", 2)]:
        sheet.append(row)
    chart = BarChart()
    chart.add_data(Reference(sheet, min_col=16, min_row=4, max_row=5))
    book.create_chartsheet("chart", 0).add_chart(chart)
    book.save(path)


def write_empty_values(path):
    def text(ref, value):
        return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, value)

    rows = ''.join('<row r="%d">%s</row>' % (r + 1, text("A%d" % (r + 1), h[0]))
                   for r, h in enumerate(HEADINGS))
    mobiles = ['<c r="D4"><v></v></c>', '<c r="D5" t="n" s="0"><v/></c>',
               '<c r="D6"><v>13800002403</v></c>']
    for i, mobile in enumerate(mobiles):
        r = 4 + i
        rows += ('<row r="%d">' % r + text("A%d" % r, "F240%d" % (i + 1)) + text("B%d" % r, "01") +
                 text("C%d" % r, "空号%d" % (i + 1)) + mobile + '</row>')
    sheet = '<worksheet ' + NS + '><sheetData>' + rows + '</sheetData></worksheet>'
    package(path, book_parts(sheet))


def write_bench(folder, n):
    import openpyxl
    import xlsxwriter
    rows = []
    for i in range(n):
        rows.append(["01", "测试人员%d" % i, "138%08d" % i, "", "马洛克斯会务", "经理",
                     "p%d@example.cn" % i, "A-%d" % i, "1101011990%08d" % i, "北京", "备注",
                     "李四", "00", "男", "", "", "", ""])
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet()
    for row in UNNUMBERED_HEADINGS:
        sheet.append(row)
    for row in rows:
        sheet.append(row)
    book.save(os.path.join(folder, "bench-openpyxl.xlsx"))
    book = xlsxwriter.Workbook(os.path.join(folder, "bench-xlsxwriter.xlsx"),
                               {"constant_memory": True})
    sheet = book.add_worksheet()
    for r, row in enumerate(UNNUMBERED_HEADINGS + rows):
        for c, value in enumerate(row):
            sheet.write_string(r, c, value)
    book.close()
    with open(os.path.join(folder, "bench.csv"), "w", encoding="utf-8") as out:
        for i, row in enumerate(rows):
            out.write("\t".join(row + ["B%d" % (100000 + i), str(i + 1)]) + "\n")


if len(sys.argv) > 3 and sys.argv[2] == "bench":
    write_bench(folder, int(sys.argv[3]))
elif sys.argv[2:3] == ["imports"]:
    write_chart_first(os.path.join(folder, "chart-first.xlsx"))
    write_empty_values(os.path.join(folder, "empty-values.xlsx"))
else:
    write_openpyxl(os.path.join(folder, "persons-openpyxl.xlsx"))
    write_xlsxwriter(os.path.join(folder, "persons-xlsxwriter.xlsx"))
    write_xlwt(os.path.join(folder, "persons.xls"))
    if sys.argv[2:3] != ["persons"]:
        write_xlwt_texts(os.path.join(folder, "texts.xls"))
        write_cells(os.path.join(folder, "cells.xlsx"))
        write_hostile(folder)
        write_chart_first(os.path.join(folder, "chart-first.xlsx"))
        write_empty_values(os.path.join(folder, "empty-values.xlsx"))
