; expect: No Errors
; hexrec.asm - how the bytes fall into Intel HEX records
.DEVICE ZEV5602
        DB      0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
        ORG     0A00H           ; writes the pending record
        LD      A,#5
        END
