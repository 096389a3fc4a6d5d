/* The library's flat C interface: 32-bit integers and 8-bit text in, 32-bit integers out
 * (TIME alone returns a double). Callers may also bind each function by name at run time.
 *
 * The callers' contract: every number is taken, whatever its value (out-of-range ones are
 * refused as documented); a text is NULL or ends with a 0 byte; a buffer the library writes is
 * at least as large as stated beside the function. NULL is refused wherever a pointer is
 * taken. Call from one thread. Nothing waits longer than its time-outs, except the waits a
 * caller asks for: DELAY (its argument is taken as unsigned: -1 is 49.7 days) and TASTE. */
#ifndef VOLMIK_H
#define VOLMIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VOLMIK_BUILDING)
#define VOLMIK_API __attribute__((visibility("default")))
#else
#define VOLMIK_API
#endif

/* Port connection */
VOLMIK_API int32_t CLEARERROR(void);
VOLMIK_API int32_t OPENCOM(const char* config); /* config: text, or NULL (0) */
VOLMIK_API int32_t CLOSECOM(void);
VOLMIK_API int32_t FLUSHIN(void);
VOLMIK_API int32_t FLUSHOUT(void);
VOLMIK_API int32_t GETCOM(void);

/* Byte and string transfer */
VOLMIK_API int32_t SENDBYTE(int32_t byte);
VOLMIK_API int32_t READBYTE(void);
/* text: sent up to its 0 byte; -1 for NULL or without a port */
VOLMIK_API int32_t SENDSTRING(const char* text);
/* text: as many bytes are read as it is long, into it, no 0 byte written after them; -1 for
 * NULL or without a port */
VOLMIK_API int32_t READSTRING(char* text);
VOLMIK_API int32_t TIMEOUT(int32_t ms);
VOLMIK_API int32_t STRLENGTH(int32_t length);
/* buffer: at least the length set by STRLENGTH plus 1 bytes, and never under 7 ("Fehler"
 * and its 0 byte); -1 for NULL */
VOLMIK_API int32_t STRREAD(char* buffer);

/* Modem lines: inputs give 1, 0, or -1 without a port; outputs take any non-zero as on */
VOLMIK_API int32_t CTS(void);
VOLMIK_API int32_t DCD(void);
VOLMIK_API int32_t DSR(void);
VOLMIK_API int32_t RI(void);
VOLMIK_API int32_t TXD(int32_t on);
VOLMIK_API int32_t RTS(int32_t on);
VOLMIK_API int32_t DTR(int32_t on);

/* Indexed ports 0 to 7, beside the single port: the same steps on the port held at the
 * index. IX_OPENCOM gives the port's handle (0 on failure); an invalid index gives -1, or 0
 * for IX_OPENCOM and the four inputs; a valid index without a port gives 0 on the transfers */
VOLMIK_API int32_t IX_OPENCOM(int32_t index, const char* config); /* config: text or NULL */
VOLMIK_API int32_t IX_CLOSECOM(int32_t index);
VOLMIK_API int32_t IX_STRLENGTH(int32_t index, int32_t length);
/* buffer: as for STRREAD with the index's length; NULL or an empty text is left alone */
VOLMIK_API int32_t IX_STRREAD(int32_t index, char* buffer);
VOLMIK_API int32_t IX_TIMEOUT(int32_t index, int32_t ms);
VOLMIK_API int32_t IX_SENDBYTE(int32_t index, int32_t byte);
VOLMIK_API int32_t IX_READBYTE(int32_t index);
/* text: as for SENDSTRING and READSTRING; NULL gives 0 */
VOLMIK_API int32_t IX_SENDSTRING(int32_t index, const char* text);
VOLMIK_API int32_t IX_READSTRING(int32_t index, char* text);
VOLMIK_API int32_t IX_RTS(int32_t index, int32_t on);
VOLMIK_API int32_t IX_DTR(int32_t index, int32_t on);
VOLMIK_API int32_t IX_TXD(int32_t index, int32_t on);
VOLMIK_API int32_t IX_CTS(int32_t index);
VOLMIK_API int32_t IX_DCD(int32_t index);
VOLMIK_API int32_t IX_DSR(int32_t index);
VOLMIK_API int32_t IX_RI(int32_t index);

/* Measurement interfaces: kind codes 0 none (simulated), 1 CompuLab, 4 Sios, 8 Zelle,
 * 16 RS-Box; ports by number 1 to 9 */
VOLMIK_API int32_t SETHARD(int32_t kind);
VOLMIK_API int32_t GETHARD(void);
VOLMIK_API int32_t INIT(int32_t port);
VOLMIK_API int32_t INITSIOS(int32_t port);
VOLMIK_API int32_t INITCOMPULAB(int32_t port);
VOLMIK_API int32_t INITZELLE(int32_t port);
VOLMIK_API int32_t DOUT(int32_t value);
VOLMIK_API int32_t DIN(void);
VOLMIK_API int32_t AIN(int32_t channel);
VOLMIK_API int32_t AOUT(int32_t channel, int32_t value);
/* Probes COM1 to COM8; the kind found (0 none); a non-zero flag shows the outcome */
VOLMIK_API int32_t FINDHARD(int32_t flag);
VOLMIK_API int32_t UBAT(void);
VOLMIK_API int32_t TASTER(void);
VOLMIK_API int32_t STAUS(int32_t value);
VOLMIK_API int32_t STEIN(void);
VOLMIK_API int32_t SYSTEMRESET(void);
VOLMIK_API int32_t REGAUS(int32_t reg, int32_t value);
VOLMIK_API int32_t REGEIN(int32_t reg);
VOLMIK_API int32_t RAMAUS(int32_t value, int32_t address);
VOLMIK_API int32_t RAMEIN(int32_t address);
VOLMIK_API int32_t RC(void);

/* Blocks of measurements recorded by a Sios (kind 4) or a Zelle (kind 8). The block buffer is
 * the caller's: 30720 bytes for a Sios, 6146 for a Zelle (BLOCKINFO needs 16). BLOCKINFO and
 * BLOCKEIN give -1 when a byte did not come or the kind records no blocks. */
VOLMIK_API int32_t BLOCKDEF(int32_t measurements, int32_t channel_mask, int32_t interval_ms);
VOLMIK_API int32_t BLOCKTRIGGER(int32_t value, int32_t mode);
VOLMIK_API int32_t BLOCKSTART(void);
VOLMIK_API int32_t BLOCKINFO(uint8_t* buffer, int32_t blocks); /* buffer: 16 bytes; NULL: -1 */
VOLMIK_API int32_t BLOCKEIN(uint8_t* buffer, int32_t blocks);  /* buffer: a block; NULL: -1 */
/* Decoders of a block header held by the caller (at least 16 bytes; NULL gives -1) */
VOLMIK_API int32_t MESSUNGEN(const uint8_t* buffer);
VOLMIK_API int32_t KANALZAHL(const uint8_t* buffer);
VOLMIK_API int32_t ZEITINTERVALL(const uint8_t* buffer);
VOLMIK_API int32_t BLOCKZAHL(const uint8_t* buffer);
VOLMIK_API int32_t DATENMENGE(const uint8_t* buffer);

/* Program upload from a program image file, and start; PROLADEN gives -1 when the file cannot
 * be opened, else a non-negative value */
VOLMIK_API int32_t PROLADEN(const char* file); /* file: a path; NULL: -1 */
VOLMIK_API int32_t PROSTART(void);

/* Files: the file dialogs leave the chosen path in a caller's buffer of at least 256 bytes and
 * give 1, or 0 when cancelled; data files hold a block buffer byte for byte (the number of bytes
 * or -1); a table file is tab-separated text with CR LF line ends (1, 0 without measurement
 * lines, -1 on a failure). A file replaced is replaced only once the new one is complete. */
VOLMIK_API int32_t PROGSAVE(char* name); /* name: 256 bytes; NULL: 0 */
VOLMIK_API int32_t PROGLOAD(char* name); /* name: 256 bytes; NULL: 0 */
/* file: a path; buffer: a block buffer of the kind set (30720 or 6146 bytes); NULL: -1 */
VOLMIK_API int32_t DATENSPEICHERN(const char* file, const uint8_t* buffer);
VOLMIK_API int32_t DATENLADEN(const char* file, uint8_t* buffer);
VOLMIK_API int32_t TABELLESPEICHERN(const char* file, const uint8_t* buffer);

/* Millisecond timing */
VOLMIK_API int32_t DELAY(int32_t ms);
VOLMIK_API int32_t TIMEREAD(void);
VOLMIK_API int32_t TIMEINIT(void);
VOLMIK_API double TIME(void);

/* Keyboard polling: KBHIT gives -1 when a key was pressed since the last look (Caps Lock,
 * Num Lock, Scroll Lock and the left and right mouse buttons do not count),
 * else 0, and keeps the caller's windows alive; KBRESET forgets presses; TASTE waits for one */
VOLMIK_API int32_t KBRESET(void);
VOLMIK_API int32_t KBHIT(void);
VOLMIK_API int32_t TASTE(void);

/* Version and message boxes: VERSION gives 110 (version 1.10) and shows it when show is not 0;
 * PARAMETER3 shows its three values, the last one first */
VOLMIK_API int32_t VERSION(int32_t show);
VOLMIK_API int32_t PARAMETER3(int32_t first, int32_t second, int32_t third);

#ifdef __cplusplus
}
#endif

#endif /* VOLMIK_H */
