"""The results report laid out with reportlab, the reference of bench_report.

A straightforward layout of the same three sections on A4 (the same cells,
heights, page breaks, cuts, markers and colours, Helvetica only), built in
memory like ours. Times the layout and the writing of the document itself,
so the interpreter's start-up is not counted, and prints
"seconds pages bytes".

    python3 reference_report.py DATA.json RUNS
"""
import io
import json
import sys
import time

from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.lib.utils import simpleSplit
from reportlab.pdfgen import canvas

PAGE_H = 297
BREAK_Y = 277
LEFT = 10
WIDTH = 190
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


class Layout:
    def __init__(self, buffer):
        self.c = canvas.Canvas(buffer, pagesize=A4, pageCompression=1)
        self.y = 10.0
        self.x = LEFT
        self.pages = 0
        self.font = ("Helvetica", 10)
        self.text_rgb = (0, 0, 0)
        self.fill_rgb = (0, 0, 0)
        self.started = False

    def add_page(self):
        if self.started:
            self.c.showPage()
        self.started = True
        self.pages += 1
        self.c.setLineWidth(0.2 * mm)
        self.y = 10.0
        self.x = LEFT

    def set_font(self, bold, size):
        self.font = ("Helvetica-Bold" if bold else "Helvetica", size)

    def cell(self, w, h, text, border=False, fill=False, center=False, newline=True):
        if self.y + h > BREAK_Y:
            x = self.x
            self.add_page()
            self.x = x
        if w == 0:
            w = LEFT + WIDTH - self.x
        c = self.c
        if fill or border:
            if fill:
                c.setFillColorRGB(*[v / 255 for v in self.fill_rgb])
            c.rect(self.x * mm, (PAGE_H - self.y - h) * mm, w * mm, h * mm,
                   stroke=1 if border else 0, fill=1 if fill else 0)
        if text:
            c.setFont(*self.font)
            c.setFillColorRGB(*[v / 255 for v in self.text_rgb])
            size_mm = self.font[1] / mm
            base = self.y + 0.5 * h + 0.3 * size_mm
            if center:
                tw = c.stringWidth(text, *self.font) / mm
                x = self.x + (w - tw) / 2
            else:
                x = self.x + 1
            c.drawString(x * mm, (PAGE_H - base) * mm, text)
        if newline:
            self.y += h
            self.x = LEFT
        else:
            self.x += w

    def paragraph(self, h, text):
        for line in simpleSplit(text, self.font[0], self.font[1], (WIDTH - 2) * mm) or [""]:
            self.cell(WIDTH, h, line)

    def gap(self, h):
        self.y += h
        self.x = LEFT


def num(r, key, default):
    v = r.get(key, default)
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else default


def answer_at(r, p):
    a = r.get("answers")
    if isinstance(a, list) and p < len(a) and isinstance(a[p], int) and not isinstance(a[p], bool):
        return a[p]
    return None


def build(test, results):
    buffer = io.BytesIO()
    pdf = Layout(buffer)
    questions = test["questions"]
    ordered = sorted(results, key=lambda r: -num(r, "score", 0))

    pdf.add_page()
    pdf.set_font(True, 16)
    pdf.cell(0, 10, "Test Results: " + test["name"], center=True)
    pdf.set_font(False, 10)
    pdf.cell(0, 10, "Generated: " + time.strftime("%Y-%m-%d %H:%M"), center=True)
    pdf.cell(0, 8, "Total Questions: %d | Duration: %d min" % (len(questions), test["duration_seconds"] // 60), center=True)
    pdf.gap(5)
    pdf.set_font(True, 13)
    pdf.fill_rgb = (41, 98, 235)
    pdf.text_rgb = (255, 255, 255)
    pdf.cell(0, 10, "  ANSWER KEY", fill=True)
    pdf.text_rgb = (0, 0, 0)
    pdf.gap(3)
    for p, q in enumerate(questions):
        if pdf.y > 265:
            pdf.add_page()
        pdf.set_font(True, 9)
        pdf.paragraph(5, ("Q%d: %s" % (p + 1, q["text"]))[:150])
        pdf.set_font(False, 9)
        for o, option in enumerate(q["options"]):
            correct = o == q.get("correct", 0)
            pdf.text_rgb = (0, 128, 0) if correct else (100, 100, 100)
            pdf.cell(0, 5, "    %s) %s  %s" % (LETTERS[o], option[:60], "[CORRECT]" if correct else ""))
        pdf.text_rgb = (0, 0, 0)
        pdf.gap(2)

    columns = [("#", 10), ("Name", 45), ("USN", 25), ("Score", 15), ("Time", 15), ("%", 15), ("Answers vs Correct", 65)]

    def header():
        pdf.set_font(True, 10)
        for title, w in columns:
            pdf.cell(w, 10, title, border=True, newline=False)
        pdf.gap(10)

    pdf.add_page()
    pdf.set_font(True, 12)
    pdf.cell(0, 10, "Results Summary")
    header()
    pdf.set_font(False, 8)
    for i, r in enumerate(ordered):
        if pdf.y > 270 or pdf.y + 10 > BREAK_Y:
            pdf.add_page()
            header()
            pdf.set_font(False, 8)
        total = num(r, "total", 1)
        percent = "N/A" if total == 0 else "%.0f%%" % (num(r, "score", 0) / total * 100)
        answers = []
        for p, q in enumerate(questions):
            a = answer_at(r, p)
            answers.append(LETTERS[a] if a is not None and 0 <= a < len(q["options"]) else "-")
        name = r.get("student_name", r.get("client_hostname", "Unknown"))
        cells = [str(i + 1), name[:20], r.get("student_usn", "N/A")[:15],
                 "%s/%s" % (num(r, "score", 0), num(r, "total", 0)), "%ss" % num(r, "time_taken", 0),
                 percent, "  ".join(answers)]
        for (title, w), text in zip(columns, cells):
            pdf.cell(w, 10, text, border=True, newline=False)
        pdf.gap(10)
    pdf.set_font(True, 9)
    pdf.cell(0, 10, "Key: " + "  ".join(LETTERS[q.get("correct", 0)] for q in questions))
    pdf.gap(2)

    pdf.add_page()
    pdf.set_font(True, 14)
    pdf.cell(0, 10, "Detailed Answer Report (Per Student)", center=True)
    pdf.gap(5)
    for i, r in enumerate(ordered):
        if pdf.y > 230:
            pdf.add_page()
        pdf.set_font(True, 11)
        pdf.fill_rgb = (230, 240, 255)
        name = r.get("student_name", r.get("client_hostname", "Unknown"))
        pdf.cell(0, 8, "%d. %s | USN: %s | Score: %s/%s" % (
            i + 1, name, r.get("student_usn", "N/A"), num(r, "score", 0), num(r, "total", len(questions))), fill=True)
        pdf.set_font(False, 8)
        pdf.text_rgb = (100, 100, 100)
        pdf.cell(0, 5, "   PC: %s (%s) | Time: %ss" % (
            r.get("client_hostname", "N/A"), r.get("client_host", "N/A"), num(r, "time_taken", 0)))
        pdf.text_rgb = (0, 0, 0)
        pdf.gap(2)
        for p, q in enumerate(questions):
            if pdf.y > 260:
                pdf.add_page()
            pdf.set_font(True, 9)
            pdf.paragraph(5, ("Q%d: %s" % (p + 1, q["text"]))[:150])
            pdf.set_font(False, 8)
            chosen_at = answer_at(r, p)
            for o, option in enumerate(q["options"]):
                correct = o == q.get("correct", 0)
                chosen = chosen_at == o
                if correct and chosen:
                    marker, rgb = "[CORRECT - Selected]", (0, 128, 0)
                elif correct:
                    marker, rgb = "[CORRECT Answer]", (0, 128, 0)
                elif chosen:
                    marker, rgb = "[WRONG - Selected]", (200, 0, 0)
                else:
                    marker, rgb = "", (80, 80, 80)
                pdf.text_rgb = rgb
                pdf.cell(0, 5, "      %s) %s  %s" % (LETTERS[o], option[:55], marker))
            pdf.text_rgb = (0, 0, 0)
            pdf.gap(1)
        pdf.gap(3)
    pdf.c.showPage()
    pdf.c.save()
    return pdf.pages, len(buffer.getvalue())


def main():
    data = json.load(open(sys.argv[1], encoding="utf-8"))
    runs = int(sys.argv[2])
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        pages, size = build(data["test"], data["results"])
        times.append(time.perf_counter() - start)
    times.sort()
    print(times[len(times) // 2], pages, size)


main()
