// What a command shows and the one form it is shown in. A command builds a Shown, which carries both
// renderings of its result: the JSON object programs read (the shapes the README documents) and the
// table or lines people read. main picks the Printer once from --json; the commands never ask which.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "output.h"

namespace xqraid {

// A result in both forms. An empty text prints nothing for people (a refusal that only programs get
// as an object, say); a null JSON prints nothing for programs.
struct Shown {
    Json json;
    std::function<void()> text;
};

// Prints a line of text for people; the same as a Shown's text.
std::function<void()> TextLine(std::string line);

class Printer {
public:
    enum class Form { People, Programs };
    explicit Printer(Form form) : m_Form(form) {}

    // A command's result: for people its text, for programs its object, pretty-printed.
    void Show(const Shown &shown) const;
    // One reading of a stream (monitor, rebuild progress --watch): for people its text, for programs
    // its object on one line; flushed at once so that a reader sees each as it comes.
    void Line(const Shown &shown) const;
    // A line said to people as something happens (the LEDs are lit); programs get only the result.
    void Note(const std::string &line) const;
    // Whether people read this output on a terminal, where a progress bar may be drawn in place of lines.
    bool Terminal() const;
    // Facts people should weigh before they confirm something (a firmware image's size and digest): on
    // standard output for people; for programs on standard error, or nowhere when confirmed in advance
    // (yes), so that standard output holds only the result's object.
    std::FILE *Facts(bool yes) const;

private:
    Form m_Form;
};

}  // namespace xqraid
