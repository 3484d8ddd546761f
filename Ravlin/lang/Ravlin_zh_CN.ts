<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CSetting</name>
    <message>
        <source>属性设置</source>
        <translation>属性设置</translation>
    </message>
</context>
</TS>
