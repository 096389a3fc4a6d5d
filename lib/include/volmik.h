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

#if defined(VOLMIK_BUILDING) && !defined(_WIN32)
#define VOLMIK_API __attribute__((visibility("default")))
#else
#define VOLMIK_API
#endif

/* The calling convention of the Windows system interfaces on 32-bit Windows (the callee
 * removes the arguments); every other target has one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define VOLMIK_CALL __stdcall
#else
#define VOLMIK_CALL
#endif

/* Port connection */
VOLMIK_API int32_t VOLMIK_CALL CLEARERROR(void);
/* Why a port did not open: OPENCOM and IX_OPENCOM give 0 and leave errno set (read it right
 * after the call; nothing is printed). The port is named by the first four characters of
 * config ("COM1"), looked up in the port map on Linux.
 *   EINVAL           config is NULL, or IX_OPENCOM's index is not 0 to 7; or the configuration
 *                    string or the settings it asks for were refused: the port then stays
 *                    open (OPENCOM: as the library's port; IX_OPENCOM: at the index)
 *   EIO              the port took its settings but not its time-outs (it stays open as above)
 *   EBUSY            another program holds the port, or this one does (as the library's port
 *                    or at an index)
 *   EPERM            another program holds the library, which stays closed in this process
 *   ENODEV           the port map does not name the port or cannot be used; without a map
 *                    file, no device has the name (the automatic map never names the system
 *                    console); a network target not of the form rfc2217://host:port; on
 *                    Windows, a name with a drive, folder or stream in it
 *   EPROTONOSUPPORT  the port map names a kind of port (scheme://) the library does not know
 *   ENOENT           no such device (an adapter not plugged in, a wrong path in the map)
 *   EACCES           no permission to open the device
 *   ENOTTY           the device is not a serial port
 *   EHOSTUNREACH     a network port's host does not resolve or cannot be reached
 *   ECONNREFUSED, ETIMEDOUT, ...
 *                    what the connection to a network port failed with (ETIMEDOUT: no answer
 *                    in time)
 *   EPROTO           the network port's server does not speak RFC 2217
 * Any other value is the system's reason why the device did not open. */
VOLMIK_API int32_t VOLMIK_CALL OPENCOM(const char* config); /* config: text, or NULL (0) */
VOLMIK_API int32_t VOLMIK_CALL CLOSECOM(void);
VOLMIK_API int32_t VOLMIK_CALL FLUSHIN(void);
VOLMIK_API int32_t VOLMIK_CALL FLUSHOUT(void);
VOLMIK_API int32_t VOLMIK_CALL GETCOM(void);

/* Byte and string transfer */
VOLMIK_API int32_t VOLMIK_CALL SENDBYTE(int32_t byte);
VOLMIK_API int32_t VOLMIK_CALL READBYTE(void);
/* text: sent up to its 0 byte; -1 for NULL or without a port */
VOLMIK_API int32_t VOLMIK_CALL SENDSTRING(const char* text);
/* text: as many bytes are read as it is long, into it, no 0 byte written after them; -1 for
 * NULL or without a port */
VOLMIK_API int32_t VOLMIK_CALL READSTRING(char* text);
VOLMIK_API int32_t VOLMIK_CALL TIMEOUT(int32_t ms);
VOLMIK_API int32_t VOLMIK_CALL STRLENGTH(int32_t length);
/* buffer: at least the length set by STRLENGTH plus 1 bytes, and never under 7 ("Fehler"
 * and its 0 byte); -1 for NULL */
VOLMIK_API int32_t VOLMIK_CALL STRREAD(char* buffer);

/* Modem lines: inputs give 1, 0, or -1 without a port; outputs take any non-zero as on */
VOLMIK_API int32_t VOLMIK_CALL CTS(void);
VOLMIK_API int32_t VOLMIK_CALL DCD(void);
VOLMIK_API int32_t VOLMIK_CALL DSR(void);
VOLMIK_API int32_t VOLMIK_CALL RI(void);
VOLMIK_API int32_t VOLMIK_CALL TXD(int32_t on);
VOLMIK_API int32_t VOLMIK_CALL RTS(int32_t on);
VOLMIK_API int32_t VOLMIK_CALL DTR(int32_t on);

/* Indexed ports 0 to 7, beside the single port: the same steps on the port held at the
 * index. IX_OPENCOM gives the port's handle (0 on failure, errno as for OPENCOM); an invalid
 * index gives -1, or 0 for IX_OPENCOM and the four inputs; a valid index without a port gives
 * 0 on the transfers */
/* config: text or NULL */
VOLMIK_API int32_t VOLMIK_CALL IX_OPENCOM(int32_t index, const char* config);
VOLMIK_API int32_t VOLMIK_CALL IX_CLOSECOM(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_STRLENGTH(int32_t index, int32_t length);
/* buffer: as for STRREAD with the index's length; NULL or an empty text is left alone */
VOLMIK_API int32_t VOLMIK_CALL IX_STRREAD(int32_t index, char* buffer);
VOLMIK_API int32_t VOLMIK_CALL IX_TIMEOUT(int32_t index, int32_t ms);
VOLMIK_API int32_t VOLMIK_CALL IX_SENDBYTE(int32_t index, int32_t byte);
VOLMIK_API int32_t VOLMIK_CALL IX_READBYTE(int32_t index);
/* text: as for SENDSTRING and READSTRING; NULL gives 0 */
VOLMIK_API int32_t VOLMIK_CALL IX_SENDSTRING(int32_t index, const char* text);
VOLMIK_API int32_t VOLMIK_CALL IX_READSTRING(int32_t index, char* text);
VOLMIK_API int32_t VOLMIK_CALL IX_RTS(int32_t index, int32_t on);
VOLMIK_API int32_t VOLMIK_CALL IX_DTR(int32_t index, int32_t on);
VOLMIK_API int32_t VOLMIK_CALL IX_TXD(int32_t index, int32_t on);
VOLMIK_API int32_t VOLMIK_CALL IX_CTS(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_DCD(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_DSR(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_RI(int32_t index);

/* Measurement interfaces: kind codes 0 none (simulated), 1 CompuLab, 4 Sios, 8 Zelle,
 * 16 RS-Box; ports by number 1 to 9 */
VOLMIK_API int32_t VOLMIK_CALL SETHARD(int32_t kind);
VOLMIK_API int32_t VOLMIK_CALL GETHARD(void);
VOLMIK_API int32_t VOLMIK_CALL INIT(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL INITSIOS(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL INITCOMPULAB(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL INITZELLE(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL DOUT(int32_t value);
VOLMIK_API int32_t VOLMIK_CALL DIN(void);
VOLMIK_API int32_t VOLMIK_CALL AIN(int32_t channel);
VOLMIK_API int32_t VOLMIK_CALL AOUT(int32_t channel, int32_t value);
/* Probes COM1 to COM8; the kind found (0 none); a non-zero flag shows the outcome */
VOLMIK_API int32_t VOLMIK_CALL FINDHARD(int32_t flag);
VOLMIK_API int32_t VOLMIK_CALL UBAT(void);
VOLMIK_API int32_t VOLMIK_CALL TASTER(void);
VOLMIK_API int32_t VOLMIK_CALL STAUS(int32_t value);
VOLMIK_API int32_t VOLMIK_CALL STEIN(void);
VOLMIK_API int32_t VOLMIK_CALL SYSTEMRESET(void);
VOLMIK_API int32_t VOLMIK_CALL REGAUS(int32_t reg, int32_t value);
VOLMIK_API int32_t VOLMIK_CALL REGEIN(int32_t reg);
VOLMIK_API int32_t VOLMIK_CALL RAMAUS(int32_t value, int32_t address);
VOLMIK_API int32_t VOLMIK_CALL RAMEIN(int32_t address);
VOLMIK_API int32_t VOLMIK_CALL RC(void);

/* Blocks of measurements recorded by a Sios (kind 4) or a Zelle (kind 8). The block buffer is
 * the caller's: 30720 bytes for a Sios, 6146 for a Zelle (BLOCKINFO needs 16). BLOCKINFO and
 * BLOCKEIN give -1 when a byte did not come or the kind records no blocks. */
VOLMIK_API int32_t VOLMIK_CALL BLOCKDEF(int32_t measurements, int32_t channel_mask,
                                        int32_t interval_ms);
VOLMIK_API int32_t VOLMIK_CALL BLOCKTRIGGER(int32_t value, int32_t mode);
VOLMIK_API int32_t VOLMIK_CALL BLOCKSTART(void);
/* buffer: 16 bytes; NULL: -1 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKINFO(uint8_t* buffer, int32_t blocks);
/* buffer: a block; NULL: -1 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKEIN(uint8_t* buffer, int32_t blocks);
/* Decoders of a block header held by the caller (at least 16 bytes; NULL gives -1) */
VOLMIK_API int32_t VOLMIK_CALL MESSUNGEN(const uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL KANALZAHL(const uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL ZEITINTERVALL(const uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL BLOCKZAHL(const uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL DATENMENGE(const uint8_t* buffer);

/* Program upload from a program image file, and start; PROLADEN gives -1 when the file cannot
 * be opened, else a non-negative value */
VOLMIK_API int32_t VOLMIK_CALL PROLADEN(const char* file); /* file: a path; NULL: -1 */
VOLMIK_API int32_t VOLMIK_CALL PROSTART(void);

/* Files: the file dialogs leave the chosen path in a caller's buffer of at least 256 bytes and
 * give 1, or 0 when cancelled; data files hold a block buffer byte for byte (the number of bytes
 * or -1); a table file is tab-separated text with CR LF line ends (1, 0 without measurement
 * lines, -1 on a failure). A file replaced is replaced only once the new one is complete. */
VOLMIK_API int32_t VOLMIK_CALL PROGSAVE(char* name); /* name: 256 bytes; NULL: 0 */
VOLMIK_API int32_t VOLMIK_CALL PROGLOAD(char* name); /* name: 256 bytes; NULL: 0 */
/* file: a path; buffer: a block buffer of the kind set (30720 or 6146 bytes); NULL: -1 */
VOLMIK_API int32_t VOLMIK_CALL DATENSPEICHERN(const char* file, const uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL DATENLADEN(const char* file, uint8_t* buffer);
VOLMIK_API int32_t VOLMIK_CALL TABELLESPEICHERN(const char* file, const uint8_t* buffer);

/* Millisecond timing: DELAY waits ms, also across the 32-bit clock's wrap, and returns the
 * clock reading that ended it. Only SIGINT, SIGTERM, SIGHUP or SIGQUIT end it early; the
 * caller's other signal handlers run after it. */
VOLMIK_API int32_t VOLMIK_CALL DELAY(int32_t ms);
VOLMIK_API int32_t VOLMIK_CALL TIMEREAD(void);
VOLMIK_API int32_t VOLMIK_CALL TIMEINIT(void);
VOLMIK_API double VOLMIK_CALL TIME(void);

/* Keyboard polling: KBHIT gives -1 when a key was pressed since the last look (Caps Lock,
 * Num Lock, Scroll Lock and the left and right mouse buttons do not count),
 * else 0, and keeps the caller's windows alive; KBRESET forgets presses; TASTE waits for one
 * and gives 1 (0 when SIGINT, SIGTERM, SIGHUP or SIGQUIT ended the wait) */
VOLMIK_API int32_t VOLMIK_CALL KBRESET(void);
VOLMIK_API int32_t VOLMIK_CALL KBHIT(void);
VOLMIK_API int32_t VOLMIK_CALL TASTE(void);

/* Version and message boxes: VERSION gives 110 (version 1.10) and shows it when show is not 0;
 * PARAMETER3 shows its three values, the last one first */
VOLMIK_API int32_t VOLMIK_CALL VERSION(int32_t show);
VOLMIK_API int32_t VOLMIK_CALL PARAMETER3(int32_t first, int32_t second, int32_t third);

#ifdef __cplusplus
}
#endif

#endif /* VOLMIK_H */
