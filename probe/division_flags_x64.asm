; The division flag test of the processor probe, for Visual C++ on x64,
; which has no inline assembly (the GNU compilers use the inline form in
; probe.cpp). Clears the low flag byte, divides 5 by 2 with an 8-bit DIV and
; returns the low flag byte afterwards. LAHF and SAHF are missing on some
; early x86-64 processors, so the flags go through the stack. A leaf routine
; without a frame: the pushes are balanced and nothing in it can fault.
;   ULONG docrt_probe_flags_after_division(void);
.code
docrt_probe_flags_after_division PROC
    pushfq
    and qword ptr [rsp], -256
    popfq
    mov eax, 5
    mov cl, 2
    div cl
    pushfq
    pop rax
    and eax, 0FFh
    ret
docrt_probe_flags_after_division ENDP
END
