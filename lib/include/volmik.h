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

/* Port connection: the library's single port, which all but the indexed ports work on. While
 * another program holds the library no port opens (EPERM), no box shows and no key is read,
 * so every function gives what it gives without a port. */
/* 1 when the port's error flags were cleared, 0 when the device has gone; -1 without a port */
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
/* On Windows, errno is that of the DLL's own C runtime, which Visual Basic, Python and C
 * programs built with another runtime cannot read. So every failure that leaves errno (a port
 * that does not open, a file that cannot be opened, read or written) also sets the thread's
 * last-error value for the same reason. Read it right after the call: GetLastError() in C,
 * Err.LastDllError in Visual Basic, ctypes.get_last_error() in Python (use_last_error=True).
 *   EINVAL, EFAULT   ERROR_INVALID_PARAMETER (87)
 *   EIO              ERROR_IO_DEVICE (1117)
 *   ENOENT           ERROR_FILE_NOT_FOUND (2)
 *   EACCES, EBUSY    ERROR_ACCESS_DENIED (5)
 *   ENODEV           ERROR_BAD_UNIT (20)
 *   EISDIR           ERROR_DIRECTORY_NOT_SUPPORTED (336): a folder where a file belongs
 *   EEXIST           ERROR_FILE_EXISTS (80)
 *   EMFILE           ERROR_TOO_MANY_OPEN_FILES (4)
 *   ENOSPC           ERROR_DISK_FULL (112)
 *   EROFS            ERROR_WRITE_PROTECT (19)
 *   ENAMETOOLONG     ERROR_FILENAME_EXCED_RANGE (206)
 *   any other        ERROR_GEN_FAILURE (31)
 * Where Windows itself refused the port or the file, the value is the system's own: for
 * example ERROR_FILE_NOT_FOUND (2) for a port that is not there, ERROR_ACCESS_DENIED (5) for
 * one that another program holds, ERROR_PATH_NOT_FOUND (3) for a folder that is not there.
 * While another program holds the library, loading it fails instead: LoadLibrary gives NULL,
 * and the last-error value is ERROR_DLL_INIT_FAILED (1114). */
/* 1 when the port is open and set up, else 0 with errno telling why. Every open first closes
 * the port held before and sets the kind (GETHARD) to 0; a refused string, settings or
 * time-outs leave the port open as the library's port. */
VOLMIK_API int32_t VOLMIK_CALL OPENCOM(const char* config); /* config: text, or NULL (0) */
/* 0; closes the port after a 1 ms pause and sets the kind to 0, also without a port */
VOLMIK_API int32_t VOLMIK_CALL CLOSECOM(void);
/* 1 when the bytes received and not yet read were dropped; 0 on failure or without a port */
VOLMIK_API int32_t VOLMIK_CALL FLUSHIN(void);
/* 1 when the bytes waiting to be sent were dropped; 0 on failure or without a port */
VOLMIK_API int32_t VOLMIK_CALL FLUSHOUT(void);
/* the port's handle (a file descriptor on Linux, a HANDLE on Windows); 0 when none is open */
VOLMIK_API int32_t VOLMIK_CALL GETCOM(void);

/* Byte and string transfer: a read waits as the time-outs in force let it, after an open
 * 10 ms a byte plus 200 ms (210 ms for one byte) and at most 200 ms between two bytes, after
 * TIMEOUT(ms) 1 ms a byte plus ms */
/* sends byte's low 8 bits, then pauses 2 ms: 1 sent, 0 refused; -1 without a port */
VOLMIK_API int32_t VOLMIK_CALL SENDBYTE(int32_t byte);
/* a byte, 0 to 255; -1 when none came within the read time-out, or without a port */
VOLMIK_API int32_t VOLMIK_CALL READBYTE(void);
/* sends text up to its 0 byte: the number of bytes written (0 for an empty text); -1 for NULL
 * or without a port */
VOLMIK_API int32_t VOLMIK_CALL SENDSTRING(const char* text);
/* reads as many bytes as text is long, into it, no 0 byte written after them: the number read
 * (fewer when the time-out ended the read); -1 for NULL or without a port */
VOLMIK_API int32_t VOLMIK_CALL READSTRING(char* text);
/* sets the read time-out to 1 ms a byte plus ms: the ms set before (30 at first); -1, the ms
 * set before kept, without a port or when the device refused it (it has gone) */
VOLMIK_API int32_t VOLMIK_CALL TIMEOUT(int32_t ms);
/* sets how many bytes STRREAD reads: the length set before (14 at first) */
VOLMIK_API int32_t VOLMIK_CALL STRLENGTH(int32_t length);
/* reads the STRLENGTH bytes one by one into buffer and puts a 0 byte after them; when one does
 * not come in time (or without a port) buffer holds "Fehler" instead, and a length of 0 or
 * below leaves it empty. 0; -1 for NULL. buffer: at least the length plus 1 bytes, and never
 * under 7 ("Fehler" and its 0 byte) */
VOLMIK_API int32_t VOLMIK_CALL STRREAD(char* buffer);

/* Modem lines: every call asks the port, no line state is kept */
/* 1 when the input is on (positive at the connector), 0 when off; -1 without a port. A port
 * without modem lines (a pseudo-terminal) reads 0. */
VOLMIK_API int32_t VOLMIK_CALL CTS(void);
VOLMIK_API int32_t VOLMIK_CALL DCD(void);
VOLMIK_API int32_t VOLMIK_CALL DSR(void);
VOLMIK_API int32_t VOLMIK_CALL RI(void);
/* 0; any non-zero on switches the output on, 0 off (TXD on holds the transmit line in break);
 * nothing happens without a port */
VOLMIK_API int32_t VOLMIK_CALL TXD(int32_t on);
VOLMIK_API int32_t VOLMIK_CALL RTS(int32_t on);
VOLMIK_API int32_t VOLMIK_CALL DTR(int32_t on);

/* Indexed ports: 0 to 7, beside the single port. Each works as its twin on the port held at
 * the index; the single port and the kind are never touched. An invalid index (below 0, above
 * 7) changes nothing. */
/* closes the port at the index, then opens config's port as OPENCOM does (but switches the
 * lines before the time-outs): the port's handle, never 0; 0 on failure, with errno as for
 * OPENCOM, and for an invalid index (EINVAL). A refused string leaves the port open at the
 * index. config: text or NULL */
VOLMIK_API int32_t VOLMIK_CALL IX_OPENCOM(int32_t index, const char* config);
/* 0, also without a port; -1 for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_CLOSECOM(int32_t index);
/* the index's length set before (14 at first), also without a port; -1 for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_STRLENGTH(int32_t index, int32_t length);
/* as STRREAD with the index's length, but without a port buffer becomes an empty text; 0. An
 * invalid index, NULL or an empty text (its first byte 0) is left alone. buffer: as for
 * STRREAD with the index's length */
VOLMIK_API int32_t VOLMIK_CALL IX_STRREAD(int32_t index, char* buffer);
/* as TIMEOUT: the index's ms set before (30 at first); -1, the ms set before kept, without a
 * port or when refused; -1 for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_TIMEOUT(int32_t index, int32_t ms);
/* as SENDBYTE: 1 sent, 0 refused; 0 without a port; -1 for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_SENDBYTE(int32_t index, int32_t byte);
/* as READBYTE: 0 to 255, -1 when none came in time; 0 without a port (as a 0 byte received);
 * -1 for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_READBYTE(int32_t index);
/* as SENDSTRING: the number of bytes written; 0 without a port or for NULL; -1 for an invalid
 * index */
VOLMIK_API int32_t VOLMIK_CALL IX_SENDSTRING(int32_t index, const char* text);
/* as READSTRING: the number of bytes read into text; 0 without a port or for NULL; -1 for an
 * invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_READSTRING(int32_t index, char* text);
/* 0; as RTS, DTR and TXD on the index's port; nothing happens without a port or for an invalid
 * index */
VOLMIK_API int32_t VOLMIK_CALL IX_RTS(int32_t index, int32_t on);
VOLMIK_API int32_t VOLMIK_CALL IX_DTR(int32_t index, int32_t on);
VOLMIK_API int32_t VOLMIK_CALL IX_TXD(int32_t index, int32_t on);
/* 1 when the input is on, 0 when off; 0 also without a port, for a port without modem lines
 * and for an invalid index */
VOLMIK_API int32_t VOLMIK_CALL IX_CTS(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_DCD(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_DSR(int32_t index);
VOLMIK_API int32_t VOLMIK_CALL IX_RI(int32_t index);

/* Measurement interfaces: on the single port, kind codes 0 none (simulated), 1 CompuLab,
 * 4 Sios, 8 Zelle, 16 RS-Box; ports by number 1 to 9 */
/* sets the kind, any value, unchecked, and leaves the port alone: the kind set before */
VOLMIK_API int32_t VOLMIK_CALL SETHARD(int32_t kind);
/* the kind set now (0 after every open and close of the single port) */
VOLMIK_API int32_t VOLMIK_CALL GETHARD(void);
/* open COM<port> at 19200,N,8,2 and set the kind: INIT an RS-Box (16), INITSIOS a Sios (4),
 * INITCOMPULAB a CompuLab (1). port; 0 when it did not open (errno as for OPENCOM; no port is
 * open then, kind 0); 0 for a port outside 1 to 9, which changes nothing */
VOLMIK_API int32_t VOLMIK_CALL INIT(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL INITSIOS(int32_t port);
VOLMIK_API int32_t VOLMIK_CALL INITCOMPULAB(int32_t port);
/* opens COM<port> at 9600,N,8,2 and sets the kind 8 (Zelle): port; 0 when it did not open
 * (errno as for OPENCOM; no port is open then, kind 0). No range test: 0 asks for COM0. */
VOLMIK_API int32_t VOLMIK_CALL INITZELLE(int32_t port);
/* digital output: 1 sent, 0 refused, -1 without a port (a Zelle takes value's low 4 bits);
 * 1, nothing sent, for kind 0 and for a kind no interface has */
VOLMIK_API int32_t VOLMIK_CALL DOUT(int32_t value);
/* digital input: 0 to 255; -1 without an answer in time or without a port. A Zelle's 0 to 15
 * (0 without an answer or a port); kind 0: simulated, 0 to 254 (AIN(1)); 127, nothing sent,
 * for a kind no interface has */
VOLMIK_API int32_t VOLMIK_CALL DIN(void);
/* analogue input: 0 to 255; -1 without an answer in time or without a port. CompuLab and
 * RS-Box: channels 1 and 2, 0 and nothing sent for others; Sios and Zelle: any channel (a
 * Zelle gives 0 without an answer or a port); kind 0: channels 1 to 4 simulated, 0 to 254
 * (slow sine waves of the clock), -1 for others; -1, nothing sent, for a kind no interface
 * has */
VOLMIK_API int32_t VOLMIK_CALL AIN(int32_t channel);
/* analogue output, Sios only: 1 sent, 0 refused, -1 without a port; 0, nothing sent, for
 * other kinds */
VOLMIK_API int32_t VOLMIK_CALL AOUT(int32_t channel, int32_t value);
/* Probes COM1 to COM8, three probes a port, and leaves the first interface that answers open
 * as the single port: its kind (4, 1, 8 or 16); 0, no port open, when none answers (about
 * 0.7 s a silent port). A non-zero flag shows the outcome in a message box. */
VOLMIK_API int32_t VOLMIK_CALL FINDHARD(int32_t flag);
/* the Zelle's battery voltage in mV, 0 to 6800 in steps of 100 (0 without an answer or a
 * port), read after the reset sequence, whatever the kind */
VOLMIK_API int32_t VOLMIK_CALL UBAT(void);
/* the Zelle's push-button, whatever the kind: 1 pressed; 0 not pressed, without an answer or
 * without a port */
VOLMIK_API int32_t VOLMIK_CALL TASTER(void);
/* the Zelle's status output, whatever the kind (a negative value sends 0): 1 sent, 0 refused,
 * -1 without a port */
VOLMIK_API int32_t VOLMIK_CALL STAUS(int32_t value);
/* the Zelle's status input, whatever the kind: 0 or 1 (1 without an answer or a port) */
VOLMIK_API int32_t VOLMIK_CALL STEIN(void);
/* the Zelle's reset sequence, whatever the kind: ten 0 bytes 14 ms apart, then both buffers
 * emptied. 1 when the transmit buffer was emptied; 0 on failure or without a port */
VOLMIK_API int32_t VOLMIK_CALL SYSTEMRESET(void);
/* writes value to register reg of a Sios or a Zelle: 1 sent, 0 refused, -1 without a port;
 * -1, nothing sent, for other kinds */
VOLMIK_API int32_t VOLMIK_CALL REGAUS(int32_t reg, int32_t value);
/* register reg of a Sios or a Zelle: 0 to 255; -1 without an answer in time, without a port,
 * or for other kinds (nothing sent) */
VOLMIK_API int32_t VOLMIK_CALL REGEIN(int32_t reg);
/* writes value at address of a Sios or a Zelle (value first, unlike REGAUS): 1 sent,
 * 0 refused, -1 without a port; -1, nothing sent, for other kinds */
VOLMIK_API int32_t VOLMIK_CALL RAMAUS(int32_t value, int32_t address);
/* the byte at address of a Sios or a Zelle: 0 to 255; -1 without an answer in time, without a
 * port, or for other kinds (nothing sent) */
VOLMIK_API int32_t VOLMIK_CALL RAMEIN(int32_t address);
/* a capacitor discharging through a resistor (time constant 1 s), simulated on the stopwatch
 * whatever the kind and the port: 255 at TIMEINIT, 93 after 1 s, 0 after about 5.5 s */
VOLMIK_API int32_t VOLMIK_CALL RC(void);

/* Blocks: a Sios (kind 4) or a Zelle (kind 8) records blocks of measurements. The block
 * buffer is the caller's: 30720 bytes for a Sios, 6146 for a Zelle, its header (16 or 10
 * bytes) followed by the samples, one byte each. */
/* runs the reset sequence, then sends a Sios or a Zelle the block's definition: measurements
 * 0 to 65535 (taken modulo 65536), channels by mask (bit 0 channel 1 to bit 3 channel 4),
 * interval_ms between two measurements. 0 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKDEF(int32_t measurements, int32_t channel_mask,
                                        int32_t interval_ms);
/* sets the Sios's trigger, modes 1 to 6 (1 to 4 send value's low 8 bits); nothing for other
 * kinds or modes. 0 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKTRIGGER(int32_t value, int32_t mode);
/* starts the recording (a Zelle's after the reset sequence), then waits 100 ms, whatever the
 * kind. 0 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKSTART(void);
/* reads the block's header back into buffer (16 bytes, cleared first) with blocks, the number
 * of blocks, in it: 15 for a Sios, 8 for a Zelle; -1 when a byte did not come in time (or
 * without a port), for other kinds, and for NULL */
VOLMIK_API int32_t VOLMIK_CALL BLOCKINFO(uint8_t* buffer, int32_t blocks);
/* reads the header and the samples back into buffer (a block buffer, cleared first), with
 * blocks in the header: the data amount (to 16 bits, at most 30720 for a Sios, 6136 for a
 * Zelle) plus 18 for a Sios, plus 11 for a Zelle; -1 when a byte did not come in time (or
 * without a port), for other kinds, and for NULL */
VOLMIK_API int32_t VOLMIK_CALL BLOCKEIN(uint8_t* buffer, int32_t blocks);

/* Block headers: decoders of a header held by the caller (at least 16 bytes), laid out for the
 * kind set; nothing is sent. NULL gives -1. */
/* the measurements a block, 0 to 65535 */
VOLMIK_API int32_t VOLMIK_CALL MESSUNGEN(const uint8_t* buffer);
/* the channels recorded, 0 to 4 */
VOLMIK_API int32_t VOLMIK_CALL KANALZAHL(const uint8_t* buffer);
/* the interval between two measurements in ms, 0 to 65535; 0 for a kind other than 4 and 8 */
VOLMIK_API int32_t VOLMIK_CALL ZEITINTERVALL(const uint8_t* buffer);
/* the number of blocks, 0 to 255; 0 for a kind other than 4 and 8 */
VOLMIK_API int32_t VOLMIK_CALL BLOCKZAHL(const uint8_t* buffer);
/* the data amount in bytes, measurements by channels by blocks; 0 for a kind other than 4
 * and 8 */
VOLMIK_API int32_t VOLMIK_CALL DATENMENGE(const uint8_t* buffer);

/* Program upload: a program image file into a Sios or a Zelle, and its start */
/* uploads every byte of file, after the reset sequence (the upload command only to a Sios or a
 * Zelle): a non-negative value, whatever became of the upload; -1, nothing sent, when the file
 * cannot be opened or for NULL. file: a path */
VOLMIK_API int32_t VOLMIK_CALL PROLADEN(const char* file);
/* starts the program: 1 sent, 0 refused, -1 without a port; -1, nothing sent, for a kind other
 * than 4 and 8 */
VOLMIK_API int32_t VOLMIK_CALL PROSTART(void);

/* Files: file dialogs for program images (*.RAW), each opening with the name last chosen in
 * it; data files, a block buffer byte for byte (6146 bytes with a Zelle selected, else 30720);
 * tables. A file saved over is replaced only once the new one is complete, where its folder
 * and its links allow a rename. */
/* the save dialog: 1 with the chosen full path in name; 0, name as it was, when cancelled,
 * when no dialog can be shown, for a path over 255 bytes, and for NULL. name: 256 bytes */
VOLMIK_API int32_t VOLMIK_CALL PROGSAVE(char* name);
/* the open dialog, for an existing file: as PROGSAVE */
VOLMIK_API int32_t VOLMIK_CALL PROGLOAD(char* name);
/* writes the block buffer into file: the number of bytes written; -1 on a failure and for
 * NULL */
VOLMIK_API int32_t VOLMIK_CALL DATENSPEICHERN(const char* file, const uint8_t* buffer);
/* reads file into the block buffer: the number of bytes read (fewer for a shorter file, the
 * rest of buffer kept); -1, buffer untouched, when the file cannot be read and for NULL */
VOLMIK_API int32_t VOLMIK_CALL DATENLADEN(const char* file, uint8_t* buffer);
/* writes the buffer's blocks into file as a table, tab-separated with CR LF line ends, times
 * in ms from each block's start: 1; 0 without measurement lines; -1 on a failure and for
 * NULL. On Windows file is first converted in place to the OEM character set. */
VOLMIK_API int32_t VOLMIK_CALL TABELLESPEICHERN(const char* file, const uint8_t* buffer);

/* Millisecond timing: the system's millisecond clock, in 32 bits (it wraps after about
 * 49.7 days), and a stopwatch on it */
/* waits ms, taken as unsigned (-1 is 49.7 days), its whole length also across the clock's
 * wrap: the clock reading that ended the wait. Only SIGINT, SIGTERM, SIGHUP or SIGQUIT end it
 * early; the caller's other signal handlers run after it. */
VOLMIK_API int32_t VOLMIK_CALL DELAY(int32_t ms);
/* the ms since TIMEINIT (before it, the clock reading), modulo 2^32: a signed caller reads a
 * span over 2147483647 ms as negative */
VOLMIK_API int32_t VOLMIK_CALL TIMEREAD(void);
/* restarts the stopwatch: the clock reading it starts from */
VOLMIK_API int32_t VOLMIK_CALL TIMEINIT(void);
/* the seconds since TIMEINIT, as TIMEREAD's ms but never negative (1.5 after 1500 ms) */
VOLMIK_API double VOLMIK_CALL TIME(void);

/* Keyboard polling: keys from the terminal and from the program's own X11 windows. Caps Lock,
 * Num Lock, Scroll Lock and the left and right mouse buttons do not count. */
/* forgets the keys pressed: 0 */
VOLMIK_API int32_t VOLMIK_CALL KBRESET(void);
/* -1 when a key was pressed since the last look, else 0, and forgets it; lets the caller's
 * pending window events run (at most once every 10 ms), which keeps its windows alive */
VOLMIK_API int32_t VOLMIK_CALL KBHIT(void);
/* waits for a key press and takes it: 1; 0 when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the
 * wait (the caller's other signal handlers run while it waits on) */
VOLMIK_API int32_t VOLMIK_CALL TASTE(void);

/* Version and message boxes: a box waits until the user has closed it */
/* 110 (version 1.10); a non-zero show first shows "Version 1.10" in a box */
VOLMIK_API int32_t VOLMIK_CALL VERSION(int32_t show);
/* 33; shows the three values in a box, the last one first ("Parameter 1:" third) */
VOLMIK_API int32_t VOLMIK_CALL PARAMETER3(int32_t first, int32_t second, int32_t third);

#ifdef __cplusplus
}
#endif

#endif /* VOLMIK_H */
