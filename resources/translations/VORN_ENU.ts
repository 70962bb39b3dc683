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
    <message>
        <source>Il salvataggio di &quot;%s&quot; è stato interrotto: il file è stato riportato com&apos;era prima</source>
        <comment>502</comment>
        <translation>Saving &quot;%s&quot; was interrupted: the file has been restored as it was before</translation>
    </message>
    <message>
        <source>Il salvataggio di &quot;%s&quot; è stato interrotto, ma il file è cambiato da allora: è stato lasciato com&apos;è, e il suo contenuto di prima è stato messo in &quot;%s&quot;</source>
        <comment>503</comment>
        <translation>Saving &quot;%s&quot; was interrupted, but the file has changed since: it has been left as it is, and its old content has been put in &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Il file &quot;%s&quot; è cambiato dopo essere stato scelto, o non si può più leggere: sceglierlo di nuovo</source>
        <comment>504</comment>
        <translation>The file &quot;%s&quot; changed after it was chosen, or can no longer be read: choose it again</translation>
    </message>
    <message>
        <source>Annulla</source>
        <comment>505</comment>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Lettura del file</source>
        <comment>506</comment>
        <translation>Reading the file</translation>
    </message>
    <message>
        <source>Copia di sicurezza del contenuto attuale del file</source>
        <comment>507</comment>
        <translation>Setting the file&apos;s current content aside</translation>
    </message>
    <message>
        <source>Scrittura del file</source>
        <comment>508</comment>
        <translation>Writing the file</translation>
    </message>
    <message>
        <source>Scrittura dei dati sul supporto</source>
        <comment>509</comment>
        <translation>Flushing the data to the medium</translation>
    </message>
    <message>
        <source>Completamento: non si può più annullare</source>
        <comment>510</comment>
        <translation>Finishing: it can no longer be cancelled</translation>
    </message>
    <message>
        <source>Ripristino del contenuto precedente del file</source>
        <comment>511</comment>
        <translation>Putting the file&apos;s previous content back</translation>
    </message>
    <message>
        <source>Annullamento in corso...</source>
        <comment>512</comment>
        <translation>Cancelling...</translation>
    </message>
    <message>
        <source>Il supporto non risponde. Si può chiudere questa finestra: VORN lascia l&apos;operazione, e appena il supporto risponde ogni file torna com&apos;era o resta completo (se VORN viene fermato prima, ci pensa al prossimo avvio).</source>
        <comment>513</comment>
        <translation>The medium does not answer. You can close this window: VORN leaves the operation, and once the medium answers every file is as it was or whole (if VORN is stopped first, its next start sees to it).</translation>
    </message>
    <message>
        <source>Chiudi</source>
        <comment>514</comment>
        <translation>Close</translation>
    </message>
    <message>
        <source>Il salvataggio di &quot;%s&quot; è stato interrotto e non si può rimettere a posto (%s): il suo contenuto di prima è ancora in &quot;%s&quot;</source>
        <comment>515</comment>
        <translation>Saving &quot;%s&quot; was interrupted and cannot be put right (%s): its old content is still in &quot;%s&quot;</translation>
    </message>
    <message>
        <source>contenuto di prima</source>
        <comment>516</comment>
        <translation>old content</translation>
    </message>
    <message>
        <source>Il salvataggio di &quot;%s&quot; è stato interrotto, ma il suo giornale &quot;%s&quot; è danneggiato e non si può verificare: il file e il giornale sono stati lasciati come sono</source>
        <comment>530</comment>
        <translation>Saving &quot;%s&quot; was interrupted, but its journal &quot;%s&quot; is damaged and cannot be checked: the file and the journal have been left as they are</translation>
    </message>
    <message>
        <source>Attesa della fine di un altro salvataggio del file</source>
        <comment>531</comment>
        <translation>Waiting for another save of the file to end</translation>
    </message>
    <message>
        <source>Impossibile caricare il file &quot;%s&quot;: non sta nella memoria libera, e la sua copia non si può mettere nella cartella &quot;%s&quot;: %s</source>
        <comment>533</comment>
        <translation>Cannot load the file &quot;%s&quot;: it does not fit in the free memory, and its copy cannot be put in the folder &quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>La cartella di stato di VORN &quot;%s&quot; non è solo tua: %s. VORN non vi legge né vi scrive nulla: salva senza registrare i salvataggi in corso, e se uno si interrompe non lo può rimettere a posto al prossimo avvio.</source>
        <comment>560</comment>
        <translation>VORN&apos;s state folder &quot;%s&quot; is not yours alone: %s. VORN reads and writes nothing there: it saves without recording the saves under way, and cannot put right at its next start one that is interrupted.</translation>
    </message>
    <message>
        <source>&quot;%s&quot; non è una cartella</source>
        <comment>561</comment>
        <translation>&quot;%s&quot; is not a folder</translation>
    </message>
    <message>
        <source>&quot;%s&quot; è un collegamento simbolico che VORN non segue</source>
        <comment>562</comment>
        <translation>&quot;%s&quot; is a symbolic link that VORN does not follow</translation>
    </message>
    <message>
        <source>&quot;%s&quot; appartiene a un altro utente (%s)</source>
        <comment>563</comment>
        <translation>&quot;%s&quot; belongs to another user (%s)</translation>
    </message>
    <message>
        <source>altri utenti possono scrivere in &quot;%s&quot;</source>
        <comment>564</comment>
        <translation>other users may write in &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Impossibile salvare il file &quot;%s&quot;: il suo giornale non si può mettere accanto al file (%s), e la cartella di stato &quot;%s&quot; non è solo tua: %s</source>
        <comment>565</comment>
        <translation>Cannot save the file &quot;%s&quot;: its journal cannot lie beside the file (%s), and the state folder &quot;%s&quot; is not yours alone: %s</translation>
    </message>
    <message>
        <source>Calcolo dei codici di controllo</source>
        <comment>517</comment>
        <translation>Computing the checksums</translation>
    </message>
    <message>
        <source>Lunghezza</source>
        <comment>518</comment>
        <translation>Length</translation>
    </message>
    <message>
        <source>%s byte</source>
        <comment>519</comment>
        <translation>%s bytes</translation>
    </message>
    <message>
        <source>1 byte</source>
        <comment>520</comment>
        <translation>1 byte</translation>
    </message>
    <message>
        <source>Somma dei byte (checksum)</source>
        <comment>521</comment>
        <translation>Byte sum (checksum)</translation>
    </message>
    <message>
        <source>%s (16 bit: %s)</source>
        <comment>522</comment>
        <translation>%s (16 bits: %s)</translation>
    </message>
    <message>
        <source>in calcolo...</source>
        <comment>523</comment>
        <translation>being computed...</translation>
    </message>
    <message>
        <source>File unito</source>
        <comment>524</comment>
        <translation>Joined file</translation>
    </message>
    <message>
        <source>Linea di indirizzo più alta</source>
        <comment>525</comment>
        <translation>Top address line</translation>
    </message>
    <message>
        <source>EPROM</source>
        <comment>526</comment>
        <translation>EPROM</translation>
    </message>
    <message>
        <source>Flash a 8 bit</source>
        <comment>527</comment>
        <translation>8-bit flash</translation>
    </message>
    <message>
        <source>Nessuna memoria da 2 KiB a 16 MiB ha questa dimensione.</source>
        <comment>528</comment>
        <translation>No memory chip from 2 KiB to 16 MiB has this size.</translation>
    </message>
    <message>
        <source>Il file %s ha %s in più.</source>
        <comment>529</comment>
        <translation>The %s file is %s longer.</translation>
    </message>
    <message>
        <source>File OFF</source>
        <comment>534</comment>
        <translation>OFF file</translation>
    </message>
    <message>
        <source>File ON</source>
        <comment>535</comment>
        <translation>ON file</translation>
    </message>
    <message>
        <source>%s a 0 (livello basso)</source>
        <comment>536</comment>
        <translation>%s at 0 (low)</translation>
    </message>
    <message>
        <source>%s a 1 (livello alto)</source>
        <comment>537</comment>
        <translation>%s at 1 (high)</translation>
    </message>
    <message>
        <source>L&apos;interruttore porta %s a livello basso quando è spento. Non lasciarla mai flottante.</source>
        <comment>538</comment>
        <translation>The switch pulls %s low when it is off. Never leave it floating.</translation>
    </message>
    <message>
        <source>%s (piedino %s del %s, %s)</source>
        <comment>539</comment>
        <translation>%s (pin %s of the %s, %s)</translation>
    </message>
    <message>
        <source>EEPROM</source>
        <comment>540</comment>
        <translation>EEPROM</translation>
    </message>
    <message>
        <source>Flash x8/x16</source>
        <comment>541</comment>
        <translation>x8/x16 flash</translation>
    </message>
    <message>
        <source>BYTE# a livello basso; la linea più bassa è DQ15/A-1</source>
        <comment>542</comment>
        <translation>BYTE# low; the lowest line is DQ15/A-1</translation>
    </message>
    <message>
        <source>La memoria più piccola che lo contiene è da %s, ad esempio %s. Ha %s in più.</source>
        <comment>543</comment>
        <translation>The smallest chip that holds it is %s, for example %s. It is %s larger.</translation>
    </message>
    <message>
        <source>Riempire ciascun file con 0xFF fino a %s, come legge una EPROM cancellata. Poi unirli: il file unito è di %s, e l&apos;interruttore porta %s.</source>
        <comment>544</comment>
        <translation>Pad each file with 0xFF to %s, as an erased EPROM reads. Then join them: the joined file is %s, and the switch drives %s.</translation>
    </message>
    <message>
        <source>In una memoria più grande, le linee sopra %s vanno a un livello fisso. Oppure si ripete il file unito fino a riempirla: unirlo con sé stesso in VORN lo raddoppia.</source>
        <comment>545</comment>
        <translation>In a larger chip, tie the lines above %s to a fixed level. Or repeat the joined file to fill it: joining it with itself in VORN doubles it.</translation>
    </message>
    <message>
        <source>Somma della memoria intera, il resto a 0xFF</source>
        <comment>546</comment>
        <translation>Sum of the whole chip, the rest at 0xFF</translation>
    </message>
    <message>
        <source>In modo byte</source>
        <comment>547</comment>
        <translation>In byte mode</translation>
    </message>
    <message>
        <source>Il salvataggio di &quot;%s&quot; è stato interrotto. Il suo giornale &quot;%s&quot; è integro, ma è stato scritto su un altro computer o da un altro utente, oppure la chiave dei giornali di VORN è cambiata: VORN non può confermare che sia suo. Rimettere nel file il contenuto di prima? Sì: il file torna com&apos;era prima del salvataggio. No: il file resta com&apos;è, e il contenuto di prima viene conservato in un file a parte, accanto.</source>
        <comment>550</comment>
        <translation>Saving &quot;%s&quot; was interrupted. Its journal &quot;%s&quot; is whole, but it was written on another computer or by another account, or VORN&apos;s journal key has changed: VORN cannot confirm it as its own. Put the old content back into the file? Yes: the file goes back to what it was before the save. No: the file stays as it is, and its old content is kept in a separate file beside it.</translation>
    </message>
</context>
</TS>
