"""The shared part of the plain TCP test servers: a listener on 127.0.0.1
whose free port is written to a file once it listens, and one thread per
connection."""
import os
import socket
import threading


def write_port(port_file, port):
    """Writes the port so that a reader never sees half a number."""
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".tmp", port_file)


def pipe(src, dst, close_both=True):
    """Copies src to dst until src ends; then shuts both sockets down, or
    only dst's sending side when close_both is false."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        ends = [(src, socket.SHUT_RDWR), (dst, socket.SHUT_RDWR)] if close_both else [(dst, socket.SHUT_WR)]
        for sock, how in ends:
            try:
                sock.shutdown(how)
            except OSError:
                pass


def serve(port_file, handle, *args):
    """Listens on a free port of 127.0.0.1 and runs handle(connection, *args)
    on a thread of its own for every connection, for ever."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    write_port(port_file, listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, *args), daemon=True).start()
