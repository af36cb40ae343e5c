#!/usr/bin/env python3
"""Checks that an HTML file is well formed: every element closed in order, no script, no
outside reference. Prints the first fault and exits 1; exits 0 for a sound file."""
import sys
from html.parser import HTMLParser

VOID = {"meta", "br", "hr", "img", "link", "input", "col", "wbr", "area", "base", "source"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.faults = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "iframe", "object", "embed", "link", "img"):
            self.faults.append(f"<{tag}> in a self-contained report")
        for name, value in attrs:
            if name.startswith("on") or name in ("src", "href"):
                self.faults.append(f"attribute {name}={value!r} on <{tag}>")
        if tag not in VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.faults.append(f"</{tag}> closes {self.stack[-1] if self.stack else 'nothing'}")
            return
        self.stack.pop()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("<!DOCTYPE html>"):
        print("no doctype")
        return 1
    checker = Checker()
    checker.feed(text)
    checker.close()
    if checker.stack:
        checker.faults.append("left open: " + " ".join(checker.stack))
    if "url(" in text:
        checker.faults.append("an outside reference in the style")
    if checker.faults:
        print(checker.faults[0])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
