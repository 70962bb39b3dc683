<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="it_IT">
<context>
    <name>TMainForm</name>
    <message>
        <source>VORN</source>
        <translation>VORN</translation>
    </message>
    <message>
        <source>File da usare con l&apos;interruttore spento</source>
        <translation>File to use while switch is turned off</translation>
    </message>
    <message>
        <source>File da usare con l&apos;interruttore acceso</source>
        <translation>File to use while switch is turned on</translation>
    </message>
    <message>
        <source>Sfoglia...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>Unisci file</source>
        <translation>Join files</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Lingue</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>Uscita</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>Il file ha una lunghezza diversa dal primo file selezionato</source>
        <comment>500</comment>
        <translation>The file has a different dimension compared with the selected file</translation>
    </message>
    <message>
        <source>Operazione completata</source>
        <comment>501</comment>
        <translation>Operation complete</translation>
    </message>
</context>
</TS>
