/*
 * Picks one of a result's two renderings by the form fixed at construction, and passes quietly
 * over a rendering that is absent.
 */
#include "printer.h"

#include "progress.h"

namespace xqraid {

std::function<void()> TextLine(std::string line) {
    // The closure owns the line, so it can run after the caller's string is gone.
    return [line = std::move(line)] { std::printf("%s\n", line.c_str()); };
}

void Printer::Show(const Shown &shown) const {
    if (m_Form == Form::Programs) {
        if (!shown.json.is_null()) PrintJson(shown.json);
    } else if (shown.text) {
        shown.text();
    }
}

void Printer::Line(const Shown &shown) const {
    if (m_Form == Form::Programs) {
        if (!shown.json.is_null()) PrintJsonLine(shown.json);
    } else if (shown.text) {
        shown.text();
    }
    std::fflush(stdout);
}

void Printer::Note(const std::string &line) const {
    if (m_Form == Form::Programs) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool Printer::Terminal() const { return m_Form == Form::People && OutputIsTerminal(); }

std::FILE *Printer::Facts(bool yes) const {
    if (m_Form == Form::People) return stdout;
    // Null means print nothing, so callers must test the stream before writing.
    return yes ? nullptr : stderr;
}

}  // namespace xqraid
