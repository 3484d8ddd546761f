#!/usr/bin/env python3
# The editor's texts are written in Chinese already: the zh_CN translation
# keeps every source text as it is. Run after lupdate.
import re
import sys

path = sys.argv[1]
text = open(path, encoding='utf-8').read()


def fill(block):
    body = block.group(0)
    source = re.search(r'<source>(.*?)</source>', body, re.S).group(1)
    return re.sub(r'<translation[^>]*>.*?</translation>|<translation[^>]*/>',
                  '<translation>%s</translation>' % source, body, flags=re.S)


text = re.sub(r'<message>.*?</message>', fill, text, flags=re.S)
open(path, 'w', encoding='utf-8').write(text)
